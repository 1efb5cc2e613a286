#pragma once
// The running-finalize set: the session ids whose finalize runs now in this
// process. A slot is claimed before a run starts and freed when its token
// goes, whichever way the run ends; while it is held a second claim for the
// session fails, so two runs of one session never overlap, and readers of
// the status file know the stored stage is live.
//
// Thread contract: any thread; the set's lock is held for one insert,
// lookup or removal only.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::finalize {

// Holds one session's slot; frees it when destroyed.
class [[nodiscard]] FinalizeSlot {
 public:
  FinalizeSlot(FinalizeSlot&& other) noexcept : m_session_id(std::move(other.m_session_id)) {
    other.m_session_id.reset();
  }
  FinalizeSlot& operator=(FinalizeSlot&&) = delete;
  FinalizeSlot(const FinalizeSlot&) = delete;
  FinalizeSlot& operator=(const FinalizeSlot&) = delete;
  ~FinalizeSlot();

  const std::string& session_id() const { return *m_session_id; }

 private:
  friend std::optional<FinalizeSlot> claim_finalize_slot(std::string_view session_id);
  explicit FinalizeSlot(std::string session_id) : m_session_id(std::move(session_id)) {}
  std::optional<std::string> m_session_id;
};

// The slot, or none when a run of the session holds it already. Ids
// compare byte for byte.
std::optional<FinalizeSlot> claim_finalize_slot(std::string_view session_id);

bool is_finalize_running(std::string_view session_id);

// Whether a finalize of any session runs now in this process.
bool any_finalize_running();

}  // namespace tavik::finalize
