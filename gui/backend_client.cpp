#include "gui/backend_client.h"

#include <utility>

#include <wx/strconv.h>
#include <wx/string.h>
#include <wx/utils.h>

#include "gui/backend_connection.h"
#include "gui/core/tray_helpers.h"
#include "gui/wx_text.h"

namespace
{
	// Which password file a command goes with.
	const bool kChangePassword = true;   // "pw_change.txt"
	const bool kStatusPassword = false;  // "pw.txt"
	const unsigned kTries = 4;
	const unsigned kStatusTries = 20;

	// The system code page as the toolkit converts it (the current locale's
	// multibyte encoding); "" when the bytes do not convert.
	std::u16string DecodeCodePage(const std::string& bytes)
	{
		return FromWxString(wxString(bytes.data(), *wxConvCurrent, bytes.size()));
	}

	// A change sent with every window refusing input until its answer: the
	// waits run the event loop, and a second Ok, Finish or Cancel handled there
	// would send the change again or close the window under the first.
	ChangeAnswer SendChange(const std::string& command, const std::string& params, platform::Clock& clock)
	{
		wxWindowDisabler noInput;
		std::string reply = ExchangeCommand(command, params, kChangePassword, kTries, clock);
		ChangeAnswer answer;
		answer.reached = !lastExchangeFailed;
		answer.reply = std::move(reply);
		return answer;
	}
}

std::vector<BackupDir> GetBackupDirs(platform::Clock& clock)
{
	return ReadBackupDirs(ExchangeCommand("1GET BACKUP DIRS", "", kChangePassword, kTries, clock));
}

ChangeAnswer SaveBackupDirs(const std::vector<BackupDir>& dirs, platform::Clock& clock)
{
	return SendChange("SAVE BACKUP DIRS", BackupDirsParams(dirs), clock);
}

StatusInfo GetStatus(platform::Clock& clock)
{
	return ReadStatus(ExchangeCommand("STATUS", "", kStatusPassword, kStatusTries, clock));
}

int GetIncrInterval(platform::Clock& clock)
{
	return StringToInt(ExchangeCommand("GET INCRINTERVALL", "", kStatusPassword, kTries, clock));
}

int StartFileBackup(bool full, platform::Clock& clock)
{
	return ReadStartBackupReply(ExchangeCommand(full ? "START BACKUP FULL" : "START BACKUP INCR", "", kStatusPassword, kTries, clock));
}

int StartImageBackup(bool full, platform::Clock& clock)
{
	return ReadStartBackupReply(ExchangeCommand(full ? "START IMAGE FULL" : "START IMAGE INCR", "", kStatusPassword, kTries, clock));
}

ChangeAnswer UpdateSettings(const std::string& settingsText, platform::Clock& clock)
{
	std::string escaped = settingsText;
	EscapeSettingsText(escaped);
	return SendChange("UPDATE SETTINGS " + escaped, "", clock);
}

std::vector<LogEntry> GetLogPoints(platform::Clock& clock)
{
	return ReadLogPoints(ExchangeCommand("GET LOGPOINTS", "", kChangePassword, kTries, clock));
}

std::vector<LogEntry> GetLogData(int logid, int loglevel, platform::Clock& clock)
{
	const std::string params = "logid=" + IntToString(logid) + "&loglevel=" + IntToString(loglevel);
	return ReadLogData(ExchangeCommand("GET LOGDATA", params, kChangePassword, kTries, clock));
}

bool SetPause(bool pause, platform::Clock& clock)
{
	return IsOkReply(ExchangeCommand(pause ? "PAUSE true" : "PAUSE false", "", kStatusPassword, kTries, clock));
}

bool AddNewServer(const std::string& ident, platform::Clock& clock)
{
	// The identity goes as it is: the backend reads it unescaped.
	return IsOkReply(ExchangeCommand("NEW SERVER", "ident=" + ident, kChangePassword, kTries, clock));
}

StatusDetails GetStatusDetails(platform::Clock& clock)
{
	return ReadStatusDetails(ExchangeCommand("STATUS DETAIL", "", kStatusPassword, kTries, clock), DecodeCodePage);
}

int GetCapabilityBits(platform::Clock& clock)
{
	const StatusDetails details = GetStatusDetails(clock);
	return details.ok ? details.capability_bits : 0;
}
