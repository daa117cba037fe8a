// The settings window: shows the backup settings of "wendro/data/settings.cfg"
// under the program directory (defaults for absent keys) and, on "Ok", checks
// the fields and sends the whole settings text with "UPDATE SETTINGS ". The
// file itself is never written here. Opened by the mode "settings":
//
//     Settings* window = new Settings(clock);   // shown, not yet modal
//     window->ShowModal();
//     window->Destroy();
//
// GUI thread only. The constructor runs one backend exchange (the capability
// value) unless it is handed a tray whose status poller runs. Its exchanges
// wait on the clock it is handed.
#pragma once

#include <memory>

#include "gui/core/settings_reader.h"
#include "gui/core/settings_values.h"
#include "gui/dialogs/gui_settings.h"
#include "platform/clock.h"

class Settings : public GUISettings
{
public:
	// tray: the tray process's state, null elsewhere (the mode "settings").
	explicit Settings(platform::Clock& clock, const TrayApplication* tray = nullptr);
	~Settings() override;

	// Checks the fields; on the first failure a message box and the focus on
	// that field, the window stays open; else sends the settings and closes
	// when the backend answers "OK". No backend or another answer: the save
	// failure box (save_failure.h), the window stays open as the user left it.
	void OnOk(wxCommandEvent& event) override;
	// Closes without sending.
	void OnAbort(wxCommandEvent& event) override;
	// "Active" enables or disables both image interval fields.
	void OnImageActiveToggled(wxCommandEvent& event) override;

	// What the widgets hold now (the image members only with the image part).
	SettingsFields ReadFields() const;
	// The text field of a setting; null for None, a check box or a field of
	// the image part in a window without it.
	wxTextCtrl* FieldWidget(SettingsField field) const;
	// The check box of a setting; null for a text field (and as above).
	wxCheckBox* BoxWidget(SettingsField field) const;

	// Replaceable in tests: how the volume tokens are probed.
	VolumeProber volumeProber = ProbeVolumeDevice;

private:
	void ShowFields(const SettingsFields& fields);

	platform::Clock& clock_;  // the exchanges' ("UPDATE SETTINGS")
	std::unique_ptr<tray::CFileSettingsReader> settingsReader;  // the file, read once by the constructor
};
