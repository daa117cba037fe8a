/*
 * Formats the status window's texts and decides whether a new backend answer differs from the
 * shown one. FormatDuration builds its words through AppendUnit, one unit at a time from days down
 * to minutes, each step passing its remainder to the next. InternetStatusText maps the backend's
 * status words to translated lines. StatusDetailsEqual compares two answers only at the precision
 * the window shows, so a change below a minute causes no redraw.
 */
#include "gui/dialogs/status_text.h"

#include <wx/intl.h>
#include <wx/strconv.h>
#include <wx/string.h>

#include "gui/core/tray_helpers.h"
#include "gui/tray_state.h"
#include "gui/wx_text.h"

namespace
{
	constexpr int64_t kDayMs = 86400000;
	constexpr int64_t kHourMs = 3600000;
	constexpr int64_t kMinuteMs = 60000;

	// Appends "<n> <unit word for n>" (after a blank when result is not empty)
	// and keeps the remainder, when ms is strictly above the unit.
	void AppendUnit(int64_t& ms, int64_t unitMs, const char* singular, const char* plural, wxString& result)
	{
		// Strictly above: for exactly 3600000 ms the hour step is skipped and the minute step
		// gives n = 60.
		if (ms <= unitMs)
			return;
		// Worked example: 90061000 ms gives 1 day with 3661000 left, then 1 hour with 61000 left,
		// then 1 minute; the final 1000 ms are dropped.
		const int64_t n = ms / unitMs;
		ms %= unitMs;
		if (!result.empty())
			result += " ";
		// The count picks the catalogue's plural form, so a language with several plural forms
		// gets the right word for n.
		const wxString word = wxGetTranslation(wxString::FromUTF8(singular), wxString::FromUTF8(plural),
			static_cast<unsigned>(n));
		result += wxString::FromUTF8(Int64ToString(n)) + " " + word;
	}
}

std::string FormatDuration(int64_t ms)
{
	wxString result;
	AppendUnit(ms, kDayMs, "day", "days", result);
	AppendUnit(ms, kHourMs, "hour", "hours", result);
	AppendUnit(ms, kMinuteMs, "minute", "minutes", result);
	// Converted with the C library's locale so FormatDurationWide can read it back with the same
	// converter.
	const wxCharBuffer narrow = result.mb_str(wxConvLibc);
	return std::string(narrow.data(), narrow.length());
}

std::u16string FormatDurationWide(int64_t ms)
{
	const std::string narrow = FormatDuration(ms);
	return FromWxString(wxString(narrow.c_str(), wxConvLibc));
}

std::u16string InternetStatusText(const std::u16string& status, uint32_t msSinceLocalSeen)
{
	if (status == u"initializing")
		return TranslateText("Initializing.");
	if (status == u"wait_local")
		return TranslateText("Waiting for local Wendro server.");
	if (status == u"connected_local")
	{
		// Whole minutes, truncated: 150000 ms shows as 2.
		const std::u16string minutes = Utf8ToWide(UnsignedToString(msSinceLocalSeen / 60000u));
		return TranslateText("Connected to local Wendro server.") + u"\n" +
			TranslateText("Not trying to connect to Internet server.") + u"\n" +
			ReplacePlaceholder(TranslateText("Local server last seen _1_ minutes ago."), minutes);
	}
	if (status == u"no_server")
		return TranslateText("No Internet server configured.");
	if (status == u"connected")
		return TranslateText("Connected to Internet server");
	if (status == u"connecting_failed")
		return TranslateText("Could not connect to Internet server. Server unreachable.");
	const std::u16string errorPrefix = u"error:";
	// A zero-length compare at position 0 matches only a word that begins with "error:"; the rest
	// after the prefix is shown untranslated.
	if (status.compare(0, errorPrefix.size(), errorPrefix) == 0)
		return ReplacePlaceholder(TranslateText("Error: _1_"), status.substr(errorPrefix.size()));
	return status;
}

bool ServersEqual(const std::vector<ServerInfo>& a, const std::vector<ServerInfo>& b)
{
	// Stops at the shorter list; StatusDetailsEqual checks both sizes first, so there every
	// element is compared.
	for (size_t i = 0; i < a.size() && i < b.size(); ++i)
	{
		if (a[i].internet_connection != b[i].internet_connection || a[i].name != b[i].name)
			return false;
	}
	return true;
}

bool StatusDetailsEqual(const StatusDetails& a, const StatusDetails& b)
{
	const auto minutesSeen = [](const StatusDetails& d) {
		// Both values are truncated to whole minutes, so 59999 ms and 0 ms count as equal.
		return static_cast<uint32_t>(d.time_since_last_lan_connection) / 60000u;
	};
	return a.last_backup_time == b.last_backup_time
		&& a.percent_done == b.percent_done
		&& a.currently_running == b.currently_running
		&& a.servers.size() == b.servers.size() && ServersEqual(a.servers, b.servers)
		&& minutesSeen(a) == minutesSeen(b)
		&& a.internet_connected == b.internet_connected
		&& a.internet_status == b.internet_status
		&& a.eta_ms / 60000 == b.eta_ms / 60000
		&& a.capability_bits == b.capability_bits;
}
