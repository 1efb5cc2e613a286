#pragma once
// The model I/O check of a fetched folder, through the program's own
// loading code: a model file that loads but does not take or give what
// the program feeds it is refused here, at fetch time, not at its first
// use.
//
//   voiceprints/model.onnx             the speaker-embedding model: the
//                                      80-band features in, 256 values out
//   voiceprints/segmentation-3.0.onnx  [1, 1, 160000] samples in, seven
//                                      classes per frame out
//   embeddings/model.onnx + tokenizer.json
//                                      input_ids and attention_mask in,
//                                      the per-token states [1, n, 384] out
//
// Thread contract: any thread; blocks while the models load and run.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::model_fetch {

struct ModelFault {
  std::string file;  // the file to blame
  std::string text;  // why, as the loading code says it
  bool operator==(const ModelFault&) const = default;
};

// Checks the files named in `fresh` inside `staged`, which holds every
// file of the folder (the fresh ones and the ones already in place). No
// fault: every check passed. A folder or file this program has no check
// for is a fault too.
std::vector<ModelFault> check_model_files(std::string_view folder, const std::filesystem::path& staged,
                                          std::span<const std::string> fresh);

}  // namespace tavik::model_fetch
