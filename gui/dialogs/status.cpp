#include "gui/dialogs/status.h"

#include <algorithm>

#include "gui/dialogs/status_text.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/core/tray_helpers.h"
#include "gui/tray_state.h"
#include "gui/wx_text.h"

namespace
{
	constexpr int kRetries = 60;
	constexpr int kTickMs = 1000;
	// The tray's tooltip for the same state.
	constexpr const char* kNoConnectionText = "Cannot connect to backup server";
}

Status::Status(platform::Clock& clock)
	: GUIStatus(TranslateLabel("Status")), clock_(clock)
{
	SetOwner(static_cast<GUIStatus*>(this));
	SetWindowIcon(*this);
	GUIStatus::Bind(wxEVT_CLOSE_WINDOW, &Status::OnClose, this);
	const bool ok = Refresh(0);
	if (ok)
	{
		// The first refresh fitted the window to what it shows (an idle
		// backend hides the gauge): centre it at that size.
		CentreOnDesktop(*this);
		SetFocus();
		Raise();
		Show(true);
		RequestUserAttention(wxUSER_ATTENTION_INFO);
		Start(kTickMs, wxTIMER_CONTINUOUS);
	}
	SetDoubleBuffered(true);
	retryCounter = kRetries;
	ReleaseWhenDone();
}

Status::~Status()
{
	Stop();
}

void Status::OnClose(wxCloseEvent&)
{
	Show(false);
	Stop();
	ReleaseWhenDone();
}

void Status::Notify()
{
	if (!IsShown())
	{
		Stop();
		ReleaseWhenDone();
		return;
	}
	if (Refresh(retryCounter))
		retryCounter = kRetries;
	else
		--retryCounter;
	ReleaseWhenDone();
}

bool Status::Refresh(int counter)
{
	++refreshDepth;
	const StatusDetails d = GetStatusDetails(clock_);
	--refreshDepth;
	if (!d.ok)
	{
		if (counter < 2 && !gaveUp)
		{
			gaveUp = true;
			Stop();
			ShowMessage(TranslateLabel(kBackendErrorText), wxOK | wxICON_ERROR);
			Show(false);
			Close(false);
		}
		else if (!gaveUp)
			ShowNoConnection();
		return false;
	}
	if (lastDetails.ok && StatusDetailsEqual(lastDetails, d))
		return true;
	lastDetails = d;
	ShowDetails(d);
	return true;
}

void Status::ShowDetails(const StatusDetails& d)
{
	const std::u16string job = RunningJobText(d.currently_running, TranslateText);
	std::u16string line;
	if (!job.empty())
	{
		progressGauge->Show(true);
		if (d.percent_done < 0)
			progressGauge->Pulse();
		else  // the backend's number is unbounded; the gauge refuses values above its range
			progressGauge->SetValue(std::min(d.percent_done, progressGauge->GetRange()));
		if (d.eta_ms < 1)
			etaLabel->SetLabel(wxEmptyString);
		else
			etaLabel->SetLabel(ToWxString(ReplacePlaceholder(TranslateText("ETA: Approx. _1_"), FormatDurationWide(d.eta_ms))));
		line = job + u" " + ProgressText(IntToWideString(d.percent_done), TranslateText);
	}
	else
	{
		line = TranslateText("Idle.");
		etaLabel->SetLabel(wxEmptyString);
		progressGauge->SetValue(0);
		progressGauge->Show(false);
	}
	statusLabel->SetLabel(ToWxString(line));

	if (!d.last_backup_time.empty())
		lastBackupLabel->SetLabel(ToWxString(ReplacePlaceholder(TranslateText("Last backup on _1_"), d.last_backup_time)));
	else
		lastBackupLabel->SetLabel(wxEmptyString);

	std::u16string servers;
	for (size_t i = 0; i < d.servers.size(); ++i)
	{
		if (i > 0)
			servers += u"\n";
		const std::u16string reachable = TranslateText(d.servers[i].internet_connection ? "Yes" : "No");
		servers += d.servers[i].name + u" (" + ReplacePlaceholder(TranslateText("Internet: _1_"), reachable) + u")";
	}
	serversCaption->SetLabel(d.servers.empty() ? wxString() : ToWxString(TranslateText("Servers:")));
	serversLabel->SetLabel(ToWxString(servers));

	internetStatusLabel->SetLabel(ToWxString(
		InternetStatusText(d.internet_status, static_cast<uint32_t>(d.time_since_last_lan_connection))));

	// Grows and shrinks with its texts; Layout places the rows also when the
	// size stays the same (the gauge shown or hidden).
	GetSizer()->Fit(this);
	Layout();
}

void Status::ShowNoConnection()
{
	// What the window showed is the backend's last word, no longer its state;
	// the next answer is drawn whatever it says.
	lastDetails = StatusDetails();
	const wxString text = TranslateLabel(kNoConnectionText);
	if (statusLabel->GetLabel() == text)
		return;  // said already: nothing to redraw each second
	statusLabel->SetLabel(text);
	etaLabel->SetLabel(wxEmptyString);
	progressGauge->SetValue(0);
	progressGauge->Show(false);
	lastBackupLabel->SetLabel(wxEmptyString);
	serversCaption->SetLabel(wxEmptyString);
	serversLabel->SetLabel(wxEmptyString);
	internetStatusLabel->SetLabel(wxEmptyString);
	GetSizer()->Fit(this);
	Layout();
}

void Status::ReleaseWhenDone()
{
	if (releaseRequested || refreshDepth > 0 || IsShown() || IsRunning())
		return;
	releaseRequested = true;
	Destroy();
}
