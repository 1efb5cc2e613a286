/*
 * Runs the embedding and voiceprint libraries' own checks on staged files and turns what they
 * report into faults, each tied to a file name. check_model_files picks the checker by folder, and
 * an empty list means no fault was found.
 */
#include "tavik/model_fetch/model_io.h"

#include <algorithm>

#include "tavik/embeddings/embedding_model_check.h"
#include "tavik/voiceprints/model_io_check.h"
#include "tavik/voiceprints/voice_model_check.h"

namespace tavik::model_fetch {

namespace {

constexpr std::string_view EMBEDDING_TOKENIZER = "tokenizer.json";

// Files are judged one by one, so two bad models give two faults. Staged files that are not in
// fresh are not looked at.
std::vector<ModelFault> check_voiceprint_files(const std::filesystem::path& staged, std::span<const std::string> fresh) {
  std::vector<ModelFault> faults;
  for (const std::string& file : fresh) {
    voiceprints::VoiceprintResult<void> checked;
    if (file == voiceprints::EMBEDDING_MODEL_FILE) {
      checked = voiceprints::check_speaker_model_io(staged / file);
    } else if (file == voiceprints::SEGMENTATION_MODEL_FILE) {
      checked = voiceprints::check_segmentation_model_io(staged / file);
    } else {
      faults.push_back({file, "no check is known for voiceprints/" + file});
      continue;
    }
    if (!checked) faults.push_back({file, checked.error().to_string()});
  }
  return faults;
}

// The check takes the whole staged folder, so model and tokenizer are judged together even when
// one of them is fresh. At most one fault comes back, and it can name a file that is not in fresh.
std::vector<ModelFault> check_embedding_files(const std::filesystem::path& staged, std::span<const std::string> fresh) {
  for (const std::string& file : fresh) {
    if (file != "model.onnx" && file != EMBEDDING_TOKENIZER) {
      return {{file, "no check is known for embeddings/" + file}};
    }
  }
  auto checked = embeddings::check_embedding_model_io(staged);
  if (checked) return {};
  // A tokenizer the embedder cannot read is the tokenizer's fault; anything
  // else the model's.
  const bool tokenizer = checked.error().kind() == embeddings::EmbedErrorKind::Tokenization;
  return {{std::string(tokenizer ? EMBEDDING_TOKENIZER : "model.onnx"), checked.error().to_string()}};
}

}  // namespace

std::vector<ModelFault> check_model_files(std::string_view folder, const std::filesystem::path& staged,
                                          std::span<const std::string> fresh) {
  if (folder == "voiceprints") return check_voiceprint_files(staged, fresh);
  if (folder == "embeddings") return check_embedding_files(staged, fresh);
  std::vector<ModelFault> faults;
  // Faulting each fresh file keeps an unknown folder from passing unchecked.
  for (const std::string& file : fresh) faults.push_back({file, "no check is known for the folder " + std::string(folder)});
  return faults;
}

}  // namespace tavik::model_fetch
