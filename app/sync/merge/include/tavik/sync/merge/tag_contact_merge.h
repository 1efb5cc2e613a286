#pragma once
// The two-way merge of the profile's tags (tags.json) and contacts
// (contacts.json) with a paired phone's copies. Tags that carry the same
// name, and contacts that share an address or a name, describe one thing
// and fold into one survivor, also when both copies sit on one side. Names
// and addresses are compared trimmed of Unicode white space and fully
// lower-cased; one that is blank after that matches nothing, so contacts
// without names or addresses are never folded together.
//
// Pure functions; any thread.

#include <vector>

#include "tavik/commands/contacts_records.h"
#include "tavik/commands/tags_records.h"
#include "tavik/sync/merge/record_merge.h"

namespace tavik::sync {

// The desktop's file first: it wins ties. Neither argument is changed.
GroupMergeResult<commands::TagsFile> merge_record_groups(const commands::TagsFile& local,
                                                         const commands::TagsFile& phone);
GroupMergeResult<commands::ContactsFile> merge_record_groups(const commands::ContactsFile& local,
                                                             const commands::ContactsFile& phone);

// Two tags of different ids are one when their names are the same (and not
// blank) once normalised.
bool tags_match(const commands::Tag& a, const commands::Tag& b);

// Two contacts of different ids are one when they share an address, or
// else when their display names are the same, once normalised; blank
// addresses and names take no part.
bool contacts_match(const commands::Contact& a, const commands::Contact& b);

// Folds a group's contacts (in member order: the desktop's first, the
// winner first among its side, then ascending id) into the winner's copy:
// every address the copy does not hold yet in normalised form is appended
// as it was written, the creation time becomes the earliest and the update
// time the latest (an absent one ranking below any present one).
void fold_contact_group(commands::Contact& copy, const std::vector<const commands::Contact*>& members);

}  // namespace tavik::sync
