#pragma once
// The running-finalize set: the session ids whose finalize runs now in this
// process. A slot is claimed before a run starts and freed when its token
// goes, whichever way the run ends; while it is held a second claim for the
// session fails, so two runs of one session never overlap, and readers of
// the status file know the stored stage is live.
//
// The resume set: the session ids whose finalize tail a resume runs now
// (after the label gate). A resume holds no running-finalize slot, yet it
// writes the session's summary, chapters and meeting audio, so whatever
// rewrites a session's folder (a cut) claims both slots, and a resume is
// refused while the cut holds its resume slot.
//
// The recovery queue: the session ids an orphan scan has handed to its
// recovery thread that the thread has not yet finished with. A later scan
// leaves them alone, so a session is queued, counted and run once.
//
// Thread contract: any thread; a set's lock is held for one insert, lookup
// or removal only.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::finalize {

class SessionSlotSet;

// Holds one session's slot in one of the sets; frees it when destroyed.
class [[nodiscard]] FinalizeSlot {
 public:
  FinalizeSlot(FinalizeSlot&& other) noexcept
      : m_set(other.m_set), m_session_id(std::move(other.m_session_id)) {
    other.m_session_id.reset();
  }
  FinalizeSlot& operator=(FinalizeSlot&&) = delete;
  FinalizeSlot(const FinalizeSlot&) = delete;
  FinalizeSlot& operator=(const FinalizeSlot&) = delete;
  ~FinalizeSlot();

  const std::string& session_id() const { return *m_session_id; }

 private:
  friend class SessionSlotSet;
  FinalizeSlot(SessionSlotSet& set, std::string session_id) : m_set(&set), m_session_id(std::move(session_id)) {}
  SessionSlotSet* m_set;
  std::optional<std::string> m_session_id;
};

// The slot, or none when a run of the session holds it already. Ids
// compare byte for byte.
std::optional<FinalizeSlot> claim_finalize_slot(std::string_view session_id);

bool is_finalize_running(std::string_view session_id);

// Whether a finalize of any session runs now in this process.
bool any_finalize_running();

// The session's slot in the resume set, or none while a resume of the
// session (or a cut of it) holds it.
std::optional<FinalizeSlot> claim_resume_slot(std::string_view session_id);

bool is_resume_running(std::string_view session_id);

// The session's place in the recovery queue, or none while a scan has it
// queued already.
std::optional<FinalizeSlot> claim_recovery_queue_slot(std::string_view session_id);

bool is_recovery_queued(std::string_view session_id);

}  // namespace tavik::finalize
