// Whether the program runs as a service whose output goes to the journal.
#pragma once

namespace platform {

// True when standard output is the stream systemd named in JOURNAL_STREAM
// ("device:inode"); a child that inherited the variable but writes elsewhere
// does not count.
bool StdoutIsJournal();

}  // namespace platform
