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
	ChangeAnswer SendChange(const std::string& command, const std::string& params)
	{
		wxWindowDisabler noInput;
		std::string reply = ExchangeCommand(command, params, kChangePassword, kTries);
		ChangeAnswer answer;
		answer.reached = !lastExchangeFailed;
		answer.reply = std::move(reply);
		return answer;
	}
}

std::vector<BackupDir> GetBackupDirs()
{
	return ReadBackupDirs(ExchangeCommand("1GET BACKUP DIRS", "", kChangePassword, kTries));
}

ChangeAnswer SaveBackupDirs(const std::vector<BackupDir>& dirs)
{
	return SendChange("SAVE BACKUP DIRS", BackupDirsParams(dirs));
}

StatusInfo GetStatus()
{
	return ReadStatus(ExchangeCommand("STATUS", "", kStatusPassword, kStatusTries));
}

int GetIncrInterval()
{
	return StringToInt(ExchangeCommand("GET INCRINTERVALL", "", kStatusPassword, kTries));
}

int StartFileBackup(bool full)
{
	return ReadStartBackupReply(ExchangeCommand(full ? "START BACKUP FULL" : "START BACKUP INCR", "", kStatusPassword, kTries));
}

int StartImageBackup(bool full)
{
	return ReadStartBackupReply(ExchangeCommand(full ? "START IMAGE FULL" : "START IMAGE INCR", "", kStatusPassword, kTries));
}

ChangeAnswer UpdateSettings(const std::string& settingsText)
{
	std::string escaped = settingsText;
	EscapeSettingsText(escaped);
	return SendChange("UPDATE SETTINGS " + escaped, "");
}

std::vector<LogEntry> GetLogPoints()
{
	return ReadLogPoints(ExchangeCommand("GET LOGPOINTS", "", kChangePassword, kTries));
}

std::vector<LogEntry> GetLogData(int logid, int loglevel)
{
	const std::string params = "logid=" + IntToString(logid) + "&loglevel=" + IntToString(loglevel);
	return ReadLogData(ExchangeCommand("GET LOGDATA", params, kChangePassword, kTries));
}

bool SetPause(bool pause)
{
	return IsOkReply(ExchangeCommand(pause ? "PAUSE true" : "PAUSE false", "", kStatusPassword, kTries));
}

bool AddNewServer(const std::string& ident)
{
	// The identity goes as it is: the backend reads it unescaped.
	return IsOkReply(ExchangeCommand("NEW SERVER", "ident=" + ident, kChangePassword, kTries));
}

StatusDetails GetStatusDetails()
{
	return ReadStatusDetails(ExchangeCommand("STATUS DETAIL", "", kStatusPassword, kTries), DecodeCodePage);
}

int GetCapabilityBits()
{
	const StatusDetails details = GetStatusDetails();
	return details.ok ? details.capability_bits : 0;
}
