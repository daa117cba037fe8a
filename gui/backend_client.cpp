#include "gui/backend_client.h"

#include <utility>

#include <wx/strconv.h>
#include <wx/string.h>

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

	// The reply of the exchange that just ended, with whether it came at all.
	ChangeAnswer AnswerTo(std::string reply)
	{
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
	return AnswerTo(ExchangeCommand("SAVE BACKUP DIRS", BackupDirsParams(dirs), kChangePassword, kTries));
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
	return AnswerTo(ExchangeCommand("UPDATE SETTINGS " + escaped, "", kChangePassword, kTries));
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
