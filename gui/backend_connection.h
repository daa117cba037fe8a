// The tray program's one channel to the local backup backend: a TCP connection
// to 127.0.0.1:35623 per command, one request frame out, one reply frame back,
// then closed. Frames are a 4-byte little-endian length and that many bytes.
// The request text is command + "#pw=" + password [+ "&" + params].
//
// GUI thread only. ExchangeCommand runs the toolkit's event loop (one yield)
// between its waits, so timer, menu and window handlers can run inside it and
// may start exchanges of their own. Nothing here throws or shows a message.
//
// The byte-level pieces (escaping, frames) are in gui/core/backend_framing.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/core/backend_framing.h"
#include "platform/clock.h"

constexpr uint16_t kBackendPort = 35623;

// True from the start to the end of an exchange (a plain flag: a nested
// exchange that ends clears it while the outer one still waits). The status
// poller skips its tick while it is set.
extern bool exchangeBusy;
// Cleared when an exchange begins, set when it fails; reflects the exchange
// that ended last. Read it right after your own command to tell a failed
// exchange from an empty reply.
extern bool lastExchangeFailed;

// The password for a request: "pw_change.txt" when change, else "pw.txt", from
// the first candidate of BackendPasswordCandidates that exists, read up to its
// first NUL byte and used verbatim (line ends included). A non-empty password
// is cached for the rest of the process (the file is never read again); none
// found, or an empty file found first, writes "Could not load password file!"
// to standard output with the empty file's path or the places searched, and
// returns "" (not cached). Leaves both flags alone.
std::string LoadBackendPassword(bool change);

// One complete exchange with `tries` waits of at most 500 ms for the connect,
// and `tries` waits for each piece of the reply, timed on clock (the tray program
// hands platform::SystemClock, a test its own). Returns the reply body (any
// bytes, NUL included); "" on failure with lastExchangeFailed set, "" for a
// zero-length reply with lastExchangeFailed false. Clears exchangeBusy on
// every way out. The request is never repeated.
std::string ExchangeCommand(const std::string& command, const std::string& params, bool change, unsigned tries,
	platform::Clock& clock);

// programDirUtf8 + name.
std::string ProgramDirFile(const std::string& name);

// Where a password file is looked for, in order: ProgramDirFile(f), f in the
// current directory, /usr/local/var/wendro/f, /var/wendro/f, /var/lib/wendro/f,
// /usr/var/tessovar/f.
std::vector<std::string> BackendPasswordCandidates(const std::string& fileName);
// Tests only: empties both password caches, as at process start.
void ForgetBackendPasswords();
