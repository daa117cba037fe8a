#include "gui/tray_state.h"

#include <wx/image.h>
#include <wx/intl.h>
#include <wx/settings.h>

#include "gui/program_dir.h"
#include "gui/core/tray_helpers.h"
#include "gui/wx_text.h"

namespace
{
	const char16_t kIconExtension[] = u"ico";

	// Blanks, tabs and line ends cut from the end.
	std::u16string TrimEnd(std::u16string text)
	{
		while (!text.empty() && (text.back() == u' ' || text.back() == u'\t' || text.back() == u'\r' || text.back() == u'\n'))
			text.pop_back();
		return text;
	}

	bool IsRunningJob(const std::u16string& job)
	{
		return job == u"INCR" || job == u"FULL" || job == u"INCRI" || job == u"FULLI" || job == u"R_INCR" || job == u"R_FULL";
	}
}

std::u16string TranslateText(const char* english)
{
	return FromWxString(wxGetTranslation(wxString::FromUTF8(english)));
}

wxIcon LoadIconFile(const std::u16string& name)
{
	const int size = wxSystemSettings::GetMetric(wxSYS_SMALLICON_X);
	const wxString path = ToWxString(programDir + name + u"." + kIconExtension);
	return wxIcon(path, wxBITMAP_TYPE_ICO, size, size);
}

std::u16string TrayIconName(int state)
{
	switch (state)
	{
	case kTrayOk: return u"backup-ok";
	case kTrayRunning: return u"backup-progress";
	case kTrayNoBackend: return u"backup-bad";
	case kTrayNoServer: return u"backup-no-server";
	case kTrayIndexing: return u"backup-indexing";
	case kTrayPaused: return u"backup-progress-pause";
	case kTrayNoRecent: return u"backup-no-recent";
	default: return std::u16string();
	}
}

std::u16string RunningJobText(const std::u16string& job)
{
	if (job == u"INCR")
		return TranslateText("Incremental file backup running.");
	if (job == u"FULL")
		return TranslateText("Full file backup running.");
	if (job == u"INCRI")
		return TranslateText("Incremental image backup running.");
	if (job == u"FULLI")
		return TranslateText("Full image backup running.");
	if (job == u"R_INCR")
		return TranslateText("Resumed incremental file backup running.");
	if (job == u"R_FULL")
		return TranslateText("Resumed full file backup running.");
	return std::u16string();
}

std::u16string PercentDoneText(const std::u16string& percent)
{
	return ReplaceAllWide(u"_percent_", percent + u"%", TranslateText("_percent_ done.")) + u" ";
}

std::u16string ProgressText(const std::u16string& percent)
{
	if (percent.empty())
		return std::u16string();
	if (percent == u"-1")
		return TranslateText("Indexing.") + u" ";
	return PercentDoneText(percent);
}

std::u16string ReplacePlaceholder(const std::u16string& text, const std::u16string& value)
{
	return ReplaceAllWide(u"_1_", value, text);
}

PollOutcome DerivePoll(const StatusInfo* reply, const PollCounters& counters, int previousState,
	const std::u16string& previousTooltip, bool intervalFetched)
{
	PollOutcome out;
	if (reply == nullptr)
	{
		// A backend that stays away sets the icon once, on the first failure.
		out.state = kTrayNoBackend;
		if (previousState != kTrayNoBackend)
		{
			out.tooltip = TranslateText("Cannot connect to backup server");
			out.setIcon = true;
		}
		else
			out.tooltip = previousTooltip;
		return out;
	}

	out.replyUsed = true;
	out.capabilities = reply->capa;
	bool forced = false;
	std::u16string text;
	const int counter = counters.elapsed + counters.passedTime;
	out.lastBackupCounter = counters.lastBackupCounter;

	if (reply->job == u"DONE")
	{
		out.backupDone = true;
		out.lastBackupCounter = counter;
		out.state = kTrayOk;
		out.backupRunning = false;
		forced = true;
	}
	else if (IsRunningJob(reply->job))
	{
		text += RunningJobText(reply->job) + u" ";
		text += ProgressText(reply->percent);
		out.state = kTrayRunning;
		out.backupRunning = true;
	}
	else
	{
		out.backupRunning = false;
		if (counter - counters.incrInterval > counters.lastBackupCounter)
		{
			text += TranslateText("No current backup.") + u" ";
			out.state = kTrayNoRecent;
		}
		else
			out.state = kTrayOk;
	}

	const std::u16string lastBackup = TrimEnd(reply->last_backup);
	if (!lastBackup.empty())
		text += ReplacePlaceholder(TranslateText("Last backup on _1_"), lastBackup);

	// Decided on the state before refinement: 0 or 1, not 6.
	out.fetchInterval = out.state < 3 && !intervalFetched;

	if (reply->paused && out.state == kTrayRunning)
		out.state = kTrayPaused;
	else if (!reply->paused && out.state == kTrayRunning && reply->percent == u"-1")
		out.state = kTrayIndexing;
	else if ((out.state == kTrayOk || out.state == kTrayNoRecent) && !reply->has_server)
		out.state = kTrayNoServer;

	out.paused = reply->paused;

	if (out.state != previousState || text != previousTooltip || forced)
	{
		out.setIcon = true;
		out.periodMs = out.state == kTrayRunning ? kPeriodRunningMs : kPeriodIdleMs;
	}
	out.tooltip = text;

	if (!reply->new_ident.empty())
	{
		out.newServerBalloon = true;
		out.newServerIdent = reply->new_ident;
	}
	out.serverUrl = reply->server_url;
	return out;
}
