// What every window of the tray program shares: the icon, the shared close
// routine, the keys, the error box of a failed first backend call, and the message box
// and directory picker reached through replaceable functions so tests can
// answer them without a person at the screen.
//
// Layout classes (GUI...) only build widgets and connect events to virtual
// handlers whose default body is SkipEvent; derived classes carry behaviour.
// GUI thread only.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/toplevel.h>

// Message of the error box (English, translated when shown).
constexpr const char* kBackendErrorText = "There was an error. Currently nothing can be backed up.";
// Caption of every message box of the tray program; never translated.
constexpr const char* kMessageCaption = "Wendro";

// The default body of every layout handler: the toolkit's default processing
// goes on as if nothing had handled the event.
inline void SkipEvent(wxEvent& event) { event.Skip(); }

// The catalogue's translation of an English text; empty stays empty.
wxString TranslateLabel(const char* english);
// The same in a translation context (the catalogue's msgctxt): for a word
// that a language says differently where it stands, such as a window's
// "Exit" beside the tray menu's.
wxString TranslateLabelInContext(const char* context, const char* english);

// The shared close routine: Close(false). For a modal dialog it ends the modal
// run (the dialog's default close handling).
void CloseWindow(wxTopLevelWindow& window);

// The keys of a window, as a dialog has them: Escape clicks escapeButton (the
// window's Abort, Exit or Ok), or closes the window as its close box does when
// there is none; Enter in a one-line text field clicks defaultButton (null:
// the window has none). Everywhere else Enter stays with the focused widget:
// a button clicks itself, a list, choice or multi-line text keeps it. A
// disabled or hidden button is not clicked. The buttons are the window's own.
// Called once, by the layout.
void UseDialogKeys(wxDialog& window, wxButton* escapeButton, wxButton* defaultButton);

// Centres the window on the screen in both directions, and once more when the
// window manager has framed it: a process's first window is laid out before
// the toolkit knows the frame's size, so the first centring misses by half the
// title bar. Call it where the layout centres, and again once the window has
// its final size before it is shown: a window that the toolkit already frames
// is not moved again afterwards.
void CentreOnDesktop(wxTopLevelWindow& window);

// Sets the window's icon from programDir + "backup-ok.ico" at the size stored
// in the file. A missing or unreadable file leaves the icon as it was.
void SetWindowIcon(wxTopLevelWindow& window);

// Shows a message box with no parent and caption "Wendro" through
// showMessageBox. message is already translated. Returns the box's answer.
// Once the box is closed the keyboard is back in the window it was in, so
// Enter, Escape and the mnemonics act there at once: GTK gives it to no
// widget after a modal box. It goes to keyboardTo when that is given and
// still there, else to the widget that had it when the box was asked for, else
// (no widget had it: a change sent with every window refusing input loses
// it) to the window's widget that had it last, in the active window or the
// application's shown top window. A box shown with no window of ours
// open (the tray's) gives it nowhere.
int ShowMessage(const wxString& message, long style, wxWindow* keyboardTo = nullptr);

// Replaceable: how a message box is shown. The default is wxMessageBox with no
// parent at the default position. Tests put a recorder here.
using MessageBoxFunction = int (*)(const wxString& message, const wxString& caption, long style);
extern MessageBoxFunction showMessageBox;
// The default: the toolkit's generic message dialog, modal, whose icon shows
// the box's kind (error, warning, information) on every desktop.
int ShowToolkitMessageBox(const wxString& message, const wxString& caption, long style);

// Replaceable: the directory picker. Shows a wxDirDialog on parent with the
// message, starting in the folder *path holds, with style wxCAPTION |
// wxSYSTEM_MENU | wxRESIZE_BORDER, modally; true with *path set when the user
// chose one (wxID_OK), false otherwise. Tests put a stand-in here.
using DirectoryPickerFunction = bool (*)(wxWindow* parent, const wxString& message, wxString* path);
extern DirectoryPickerFunction pickDirectory;

// A derived window class whose constructor may find its first backend call
// failed derives from ClosableOnError<ItsLayout> instead of the layout itself
// (the constructor arguments pass through). ShowBackendErrorAndClose shows the
// error box (translated kBackendErrorText, wxOK | wxICON_ERROR), then hides and
// closes the window; a modal run started afterwards returns wxID_CANCEL at
// once without showing it, which the toolkit alone would not do for a window
// closed before its modal run.
template <class Layout>
class ClosableOnError : public Layout
{
public:
	using Layout::Layout;

	int ShowModal() override
	{
		if (closedByError_)
			return wxID_CANCEL;
		return Layout::ShowModal();
	}

	// True once ShowBackendErrorAndClose has run.
	bool ClosedByError() const { return closedByError_; }

protected:
	void ShowBackendErrorAndClose()
	{
		ShowMessage(TranslateLabel(kBackendErrorText), wxOK | wxICON_ERROR);
		closedByError_ = true;
		this->Show(false);
		this->Close(false);
	}

private:
	bool closedByError_ = false;
};
