// The backup-paths window: the directories the local backend backs up, each
// with a name; add (directory picker), remove, rename, and "Ok" sends the
// whole list with "SAVE BACKUP DIRS" when anything changed. Opened modally by
// the mode "paths" and by the setup wizard:
//
//     ConfigPath* window = new ConfigPath(clock);  // loads the list; shown, not modal
//     window->ShowModal();                         // returns at once after a failed load
//     window->Destroy();
//
// GUI thread only. The constructor runs "1GET BACKUP DIRS"; when that exchange
// fails it shows the error box and closes itself (ClosedByError()). Its
// exchanges wait on the clock it is handed.
#pragma once

#include <string>
#include <vector>

#include "gui/backend_client.h"
#include "gui/dialogs/gui_config_path.h"
#include "gui/dialogs/window_pattern.h"

class ConfigPath : public ClosableOnError<GUIConfigPath>
{
public:
	explicit ConfigPath(platform::Clock& clock);

	void OnDirSelected(wxCommandEvent& event) override;
	void OnNameChanged(wxCommandEvent& event) override;
	// Sends the list when modified and closes when the backend answers "OK"
	// (or nothing was sent). No backend or another answer: the save failure
	// box (save_failure.h), the window stays open with the list as it is.
	void OnOk(wxCommandEvent& event) override;
	void OnAbort(wxCommandEvent& event) override;
	void OnAddPath(wxCommandEvent& event) override;
	// Removes the selected row; the name field then shows the name of the row
	// the list selects afterwards, or is emptied and disabled when none is.
	void OnRemovePath(wxCommandEvent& event) override;

	// Default name for a path among the current directories (gui/core/dir_names.h).
	std::u16string MakeUniqueDirName(const std::u16string& path) const;
	bool DirNameExists(const std::u16string& name) const;

	// Row i of the list box shows dirs()[i].path.
	const std::vector<BackupDir>& Dirs() const { return dirs; }
	bool Modified() const { return modified; }

private:
	// The name field for the list's selected row (nameRow), or empty and
	// disabled without one; raises no text event.
	void ShowSelectedName();

	platform::Clock& clock_;  // the exchanges'
	std::vector<BackupDir> dirs;
	int nameRow = -1;       // the row whose name the field shows and edits; -1 none
	bool modified = false;  // set by every rename, addition and removal; never cleared
};
