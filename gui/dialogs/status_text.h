// The texts and comparisons of the status window, as plain functions the
// window and its tests call without a display. The texts go through the
// program's catalogue (wxGetTranslation), so they follow the language chosen
// at start. GUI thread only (the catalogue lookup is the toolkit's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/backend_client.h"

// Days, hours and minutes in words ("1 day 60 minutes"), each part only when
// the remaining time is strictly above the unit: exactly one hour is
// "60 minutes", one minute or less is "". The unit words come from the
// catalogue's plural forms. Narrow text in the system's multibyte encoding
// (the C library's current locale); FormatDurationWide turns it back.
std::string FormatDuration(int64_t ms);
std::u16string FormatDurationWide(int64_t ms);

// The Internet connection status line for the backend's status word;
// msSinceLocalSeen counts for "connected_local" only (whole minutes). A word
// beginning with "error:" gives "Error: <rest>"; an unknown word is shown as
// it is, untranslated.
std::u16string InternetStatusText(const std::u16string& status, uint32_t msSinceLocalSeen);

// Equal as the window shows them: the two times in whole minutes, and the
// shown and unshown fields (internet_connected, capability_bits). The ok
// fields are the caller's business.
bool StatusDetailsEqual(const StatusDetails& a, const StatusDetails& b);
// Element-wise name and internet_connection; the lists must have equal length.
bool ServersEqual(const std::vector<ServerInfo>& a, const std::vector<ServerInfo>& b);
