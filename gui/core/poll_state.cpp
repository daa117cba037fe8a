/*
 * Turns one "STATUS" reply, or a failed exchange, into the tray's next state, tooltip and timer
 * decisions, and supplies the text helpers that DerivePoll uses. DerivePoll first sorts the job
 * word into done, running or other, builds the tooltip from translated pieces, and only then
 * refines the state by pause, indexing and server presence. It compares against the caller's
 * previous state and tooltip to decide whether the icon must be set again. kRunningJobs is the one
 * list of running jobs behind both the sorting and the job text.
 */
#include "gui/core/poll_state.h"

#include "common/string_util.h"
#include "gui/core/tray_helpers.h"

namespace
{
	// Blanks, tabs and line ends cut from the end.
	std::u16string TrimEnd(std::u16string text)
	{
		// Used on last_backup so trailing line ends neither add to the tooltip nor make it differ
		// from the previous one.
		while (!text.empty() && (text.back() == u' ' || text.back() == u'\t' || text.back() == u'\r' || text.back() == u'\n'))
			text.pop_back();
		return text;
	}

	const struct
	{
		const char16_t* job;
		const char* text;  // English
	} kRunningJobs[] = {
		{u"INCR", "Incremental file backup running."},
		{u"FULL", "Full file backup running."},
		{u"INCRI", "Incremental image backup running."},
		{u"FULLI", "Full image backup running."},
		{u"R_INCR", "Resumed incremental file backup running."},
		{u"R_FULL", "Resumed full file backup running."},
	};

	// The English text of a running job; null for any other word.
	const char* RunningJobEnglish(const std::u16string& job)
	{
		// Exact match of whole words, so "INCRI" never matches the "INCR" entry.
		for (const auto& running : kRunningJobs)
			if (job == running.job)
				return running.text;
		return nullptr;
	}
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

std::u16string RunningJobText(const std::u16string& job, Translator translate)
{
	const char* english = RunningJobEnglish(job);
	return english != nullptr ? translate(english) : std::u16string();
}

std::u16string PercentDoneText(const std::u16string& percent, Translator translate)
{
	// Example: percent "42" puts "42%" into the translation of "_percent_ done.", giving "42%
	// done. " with its trailing blank.
	return ReplaceAllWide(u"_percent_", percent + u"%", translate("_percent_ done.")) + u" ";
}

std::u16string ProgressText(const std::u16string& percent, Translator translate)
{
	if (percent.empty())
		return std::u16string();
	// "-1" is checked before PercentDoneText so indexing never shows as "-1%".
	if (percent == u"-1")
		return translate("Indexing.") + u" ";
	return PercentDoneText(percent, translate);
}

std::u16string ReplacePlaceholder(const std::u16string& text, const std::u16string& value)
{
	return ReplaceAllWide(u"_1_", value, text);
}

PollOutcome DerivePoll(const StatusInfo* reply, const PollCounters& counters, int previousState,
	const std::u16string& previousTooltip, bool intervalFetched, Translator translate)
{
	PollOutcome out;
	if (reply == nullptr)
	{
		// A backend that stays away sets the icon once, on the first failure.
		out.state = kTrayNoBackend;
		// Only the first failure after another state resets the icon; later failures keep the
		// tooltip unchanged.
		if (previousState != kTrayNoBackend)
		{
			out.tooltip = translate("Cannot connect to backup server");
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
	// Total running seconds; example: elapsed 100 plus passedTime 500 gives 600.
	const int counter = counters.elapsed + counters.passedTime;
	out.lastBackupCounter = counters.lastBackupCounter;

	if (reply->job == u"DONE")
	{
		out.backupDone = true;
		// A finished backup stamps the current counter, and forced resets the icon even when state
		// and text are unchanged.
		out.lastBackupCounter = counter;
		out.state = kTrayOk;
		out.backupRunning = false;
		forced = true;
	}
	else if (RunningJobEnglish(reply->job) != nullptr)
	{
		text += RunningJobText(reply->job, translate) + u" ";
		text += ProgressText(reply->percent, translate);
		out.state = kTrayRunning;
		out.backupRunning = true;
	}
	else
	{
		out.backupRunning = false;
		// Example: counter 10000, incrInterval 7800, lastBackupCounter 2000 gives 2200 > 2000, so
		// no recent backup. With the default -300000 this holds for any non-negative counter.
		if (counter - counters.incrInterval > counters.lastBackupCounter)
		{
			text += translate("No current backup.") + u" ";
			out.state = kTrayNoRecent;
		}
		else
			out.state = kTrayOk;
	}

	const std::u16string lastBackup = TrimEnd(reply->last_backup);
	if (!lastBackup.empty())
		text += ReplacePlaceholder(translate("Last backup on _1_"), lastBackup);

	// Decided on the state before refinement: 0 or 1, not 6.
	out.fetchInterval = out.state < 3 && !intervalFetched;

	// Paused takes precedence over indexing; the no-server state replaces only kTrayOk and
	// kTrayNoRecent, so running, paused and indexing icons keep theirs.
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
		// The state is compared after refinement, so paused and indexing polls get the idle
		// period.
		out.periodMs = out.state == kTrayRunning ? kPeriodRunningMs : kPeriodIdleMs;
	}
	// The tooltip is returned whether or not the icon is set again.
	out.tooltip = text;

	if (!reply->new_ident.empty())
	{
		out.newServerBalloon = true;
		out.newServerIdent = reply->new_ident;
	}
	// Copied on every successful poll, so an empty server_url clears the previous one.
	out.serverUrl = reply->server_url;
	return out;
}
