/*
 * Walks a model file from front to back, reading the small fields and seeking over the bulk data.
 * Each step is measured against the bytes left of the size taken at the start, and the first one
 * that does not fit returns an error text. Sizes read from the file are range-checked before they
 * are multiplied or used to allocate. The parts have no index, so their order here must match the
 * order in the file.
 */
#include "whisper/model_file_check.h"

#include <ggml.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "tavik/base/utf8.h"

namespace tavik::providers_local::whisper_file {

namespace {

constexpr std::uint32_t GGML_MAGIC = 0x67676D6C;  // "ggml"
// Caps each dimension at 16,777,216, so the product of two of them times four bytes is at most
// 2^50 and fits in 64 bits.
constexpr std::int32_t MAX_DIMENSION = 1 << 24;
constexpr std::int32_t MAX_VOCABULARY = 1 << 20;
constexpr std::int32_t MAX_NAME_BYTES = 1024;
constexpr int HPARAM_COUNT = 11;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Keeps m_at at or below m_size: both ways forward compare with left() first, so the subtraction
// there cannot wrap. It borrows the file and does not close it.
class Reader {
 public:
  Reader(std::FILE* file, std::uint64_t size) : m_file(file), m_size(size) {}

  std::uint64_t left() const { return m_size - m_at; }
  bool at_end() const { return m_at == m_size; }

  bool read(void* out, std::uint64_t bytes) {
    if (bytes > left()) return false;
    if (std::fread(out, 1, bytes, m_file) != bytes) return false;
    m_at += bytes;
    return true;
  }
  bool skip(std::uint64_t bytes) {
    // Seeking past the end of a file succeeds, so without this comparison a cut file would go
    // unnoticed.
    if (bytes > left()) return false;
    if (::fseeko(m_file, static_cast<off_t>(bytes), SEEK_CUR) != 0) return false;
    m_at += bytes;
    return true;
  }
  // Copies raw bytes in the host's byte order, so T must be a plain trivially copyable type.
  template <class T>
  bool value(T& out) {
    return read(&out, sizeof(T));
  }

 private:
  std::FILE* m_file;
  std::uint64_t m_size;
  std::uint64_t m_at = 0;
};

std::expected<void, std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::expected<void, std::string> check_model_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail("cannot read the model file: " + ec.message());
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail(std::string("cannot open the model file: ") + std::strerror(errno));
  Reader in(file.get(), size);

  std::uint32_t magic = 0;
  if (!in.value(magic) || magic != GGML_MAGIC) return fail("not a whisper.cpp model file (bad magic)");

  std::array<std::int32_t, HPARAM_COUNT> hparams{};
  if (!in.read(hparams.data(), sizeof(hparams))) return fail("the file ends inside its header (truncated)");
  // n_vocab … n_mels must be positive; the last value is the weight type.
  for (int i = 0; i + 1 < HPARAM_COUNT; ++i) {
    if (hparams[static_cast<std::size_t>(i)] <= 0 || hparams[static_cast<std::size_t>(i)] > MAX_DIMENSION) {
      return fail(fmt::format("implausible model dimension {} in the header", hparams[static_cast<std::size_t>(i)]));
    }
  }

  std::int32_t n_mel = 0;
  std::int32_t n_fft = 0;
  if (!in.value(n_mel) || !in.value(n_fft)) return fail("the file ends inside its mel filters (truncated)");
  if (n_mel <= 0 || n_fft <= 0 || n_mel > MAX_DIMENSION || n_fft > MAX_DIMENSION) {
    return fail("implausible mel filter size");
  }
  // Both factors are widened before multiplying, as 32 bits could overflow. For 80 by 201 this
  // skips 64,320 bytes.
  if (!in.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * sizeof(float))) {
    return fail("the file ends inside its mel filters (truncated)");
  }

  std::int32_t n_vocab = 0;
  if (!in.value(n_vocab)) return fail("the file ends before its vocabulary (truncated)");
  if (n_vocab < 0 || n_vocab > MAX_VOCABULARY) return fail("implausible vocabulary size");
  for (std::int32_t i = 0; i < n_vocab; ++i) {
    std::uint32_t length = 0;
    // Each entry is a length and that many bytes. The length may be any 32-bit value, because skip
    // rejects one beyond the bytes left.
    if (!in.value(length) || !in.skip(length)) return fail("the file ends inside its vocabulary (truncated)");
  }

  int tensors = 0;
  // The end is tested only between weights, so stray bytes after the last one are read as another
  // header and have to pass the same checks.
  while (!in.at_end()) {
    std::int32_t n_dims = 0;
    std::int32_t name_length = 0;
    std::int32_t type = 0;
    if (!in.value(n_dims) || !in.value(name_length) || !in.value(type)) {
      return fail(fmt::format("the file ends inside the header of weight {} (truncated)", tensors + 1));
    }
    // The type must be in range before the cast, since ggml looks up its block size and byte size
    // by it.
    if (n_dims < 1 || n_dims > 4 || name_length < 1 || name_length > MAX_NAME_BYTES || type < 0 ||
        type >= GGML_TYPE_COUNT) {
      return fail(fmt::format("weight {} has an implausible header", tensors + 1));
    }
    const auto ggml = static_cast<ggml_type>(type);
    const std::int64_t block = ggml_blck_size(ggml);
    const auto type_bytes = static_cast<std::uint64_t>(ggml_type_size(ggml));
    // The block size is a divisor further down, so zero has to be turned away here.
    if (block <= 0 || type_bytes == 0) return fail(fmt::format("weight {} has an unknown type {}", tensors + 1, type));
    std::uint64_t elements = 1;
    for (std::int32_t d = 0; d < n_dims; ++d) {
      std::int32_t extent = 0;
      if (!in.value(extent))
        return fail(fmt::format("the file ends inside the header of weight {} (truncated)", tensors + 1));
      if (extent <= 0 || extent > MAX_DIMENSION)
        return fail(fmt::format("weight {} has an implausible shape", tensors + 1));
      elements *= static_cast<std::uint64_t>(extent);
      // A block takes at least one byte, so more than size * block elements cannot fit: a
      // 1,000-byte file with blocks of 32 allows at most 32,000. Testing after each extent stops
      // the product before further extents multiply it; the exact size is tested by the skip
      // below.
      if (elements > size * static_cast<std::uint64_t>(block)) {
        return fail(fmt::format("weight {} is larger than the file (truncated)", tensors + 1));
      }
    }
    std::string name(static_cast<std::size_t>(name_length), '\0');
    if (!in.read(name.data(), name.size())) {
      return fail(fmt::format("the file ends inside the header of weight {} (truncated)", tensors + 1));
    }
    // The name goes into error texts, so malformed bytes are replaced first.
    name = base::utf8_lossy(name);
    if (elements % static_cast<std::uint64_t>(block) != 0) {
      return fail(fmt::format("weight '{}' does not fill its blocks", name));
    }
    // With blocks of 32 elements in 18 bytes, a 64 by 3 weight has 192 elements, so 6 blocks and
    // 108 bytes.
    if (!in.skip(elements / static_cast<std::uint64_t>(block) * type_bytes)) {
      return fail(fmt::format("the file ends inside weight '{}' (truncated)", name));
    }
    ++tensors;
  }
  // A file that stops right after its vocabulary never enters the loop and is caught here.
  if (tensors == 0) return fail("the file holds no weights (truncated)");
  return {};
}

}  // namespace tavik::providers_local::whisper_file
