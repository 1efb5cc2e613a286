/*
 * Supplies the tag and contact rules for the shared group merge: the keys records are indexed by,
 * the pairwise match test, and the folding of a group into the copy that is kept. Two records
 * share a key exactly when tags_match or contacts_match holds for them, so a change to one rule
 * needs the same change in the other, or the indexed and pairwise groupings drift apart.
 */
#include "tavik/sync/merge/tag_contact_merge.h"

#include <set>

#include "tag_contact_kinds.h"
#include "tavik/library/unicode_text.h"

namespace tavik::sync {

namespace detail {

std::string match_text(std::string_view text) { return library::match_key(text); }

void TagKind::match_keys(const Record& tag, std::vector<std::string>& keys) {
  std::string name = match_text(tag.name);
  if (!name.empty()) keys.push_back("n" + name);
}

// Only the times are folded; the name and other fields stay the copy's. Created at 50 and 40,
// updated never and at 70, gives created 40 and updated 70.
void TagKind::absorb(Record& copy, const std::vector<const Candidate<TagKind>*>& members) {
  for (const Candidate<TagKind>* member : members) {
    copy.created_at_unix_seconds = std::min(copy.created_at_unix_seconds, member->record.created_at_unix_seconds);
    copy.updated_at_unix_seconds = later_of(copy.updated_at_unix_seconds, member->record.updated_at_unix_seconds);
  }
}

void ContactKind::match_keys(const Record& contact, std::vector<std::string>& keys) {
  std::string name = match_text(contact.display_name);
  // The prefixes keep names and addresses apart: a contact whose name is written like an address
  // does not meet another contact's real address.
  if (!name.empty()) keys.push_back("n" + name);
  for (const std::string& address : contact.emails) {
    std::string key = match_text(address);
    if (!key.empty()) keys.push_back("e" + key);
  }
}

void ContactKind::absorb(Record& copy, const std::vector<const Candidate<ContactKind>*>& members) {
  std::vector<const commands::Contact*> contacts;
  contacts.reserve(members.size());
  // The pointers borrow from the candidates and are used only during the call below.
  for (const Candidate<ContactKind>* member : members) contacts.push_back(&member->record);
  fold_contact_group(copy, contacts);
}

}  // namespace detail

bool tags_match(const commands::Tag& a, const commands::Tag& b) {
  const std::string name = detail::match_text(a.name);
  // Names that normalise to nothing match nothing, so two blank tags stay separate.
  return !name.empty() && name == detail::match_text(b.name);
}

// One shared address is enough; otherwise equal names decide, even when both contacts have
// addresses and none agree.
bool contacts_match(const commands::Contact& a, const commands::Contact& b) {
  for (const std::string& x : a.emails) {
    const std::string key = detail::match_text(x);
    if (key.empty()) continue;
    for (const std::string& y : b.emails) {
      if (key == detail::match_text(y)) return true;
    }
  }
  const std::string name = detail::match_text(a.display_name);
  return !name.empty() && name == detail::match_text(b.display_name);
}

void fold_contact_group(commands::Contact& copy, const std::vector<const commands::Contact*>& members) {
  // The copy's own addresses stay as they are, duplicates included; an
  // address joins only when no held one has its normalised form, so the
  // first spelling met (the winner's, then the desktop's) is the one kept.
  std::set<std::string, std::less<>> held;
  for (const std::string& address : copy.emails) held.insert(detail::match_text(address));
  for (const commands::Contact* member : members) {
    for (const std::string& address : member->emails) {
      // The insert both tests and reserves the normalised form, so a later member with another
      // spelling adds nothing. Addresses that normalise to an empty text share one slot, so at
      // most one of them joins.
      if (held.insert(detail::match_text(address)).second) copy.emails.push_back(address);
    }
    copy.created_at_unix_seconds = std::min(copy.created_at_unix_seconds, member->created_at_unix_seconds);
    copy.updated_at_unix_seconds = detail::later_of(copy.updated_at_unix_seconds, member->updated_at_unix_seconds);
  }
}

GroupMergeResult<commands::TagsFile> merge_record_groups(const commands::TagsFile& local,
                                                         const commands::TagsFile& phone) {
  return detail::merge_tags_with(local, phone, detail::group_indexed<detail::TagKind>);
}

GroupMergeResult<commands::ContactsFile> merge_record_groups(const commands::ContactsFile& local,
                                                             const commands::ContactsFile& phone) {
  return detail::merge_contacts_with(local, phone, detail::group_indexed<detail::ContactKind>);
}

}  // namespace tavik::sync
