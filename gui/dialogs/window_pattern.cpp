#include "gui/dialogs/window_pattern.h"

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "gui/program_dir.h"
#include "gui/wx_text.h"

// GTK 3's own message dialog shows no icon whatever its kind; the toolkit's
// generic one draws the error, warning or information sign. Answers as
// wxMessageBox does (wxOK, wxYES, ...).
int ShowToolkitMessageBox(const wxString& message, const wxString& caption, long style)
{
	if (!(style & (wxYES_NO | wxCANCEL | wxHELP)))
		style |= wxOK;
	wxGenericMessageDialog box(nullptr, message, caption, style);
	switch (box.ShowModal())
	{
	case wxID_YES:
		return wxYES;
	case wxID_NO:
		return wxNO;
	case wxID_CANCEL:
		return wxCANCEL;
	case wxID_HELP:
		return wxHELP;
	default:
		return wxOK;
	}
}

namespace
{
	// The frame's size is known once the window's outer size exceeds its
	// client area; until then the toolkit takes the client area for the
	// window. Right after the frame becomes known GTK may pass through a
	// client area of a pixel or two before the window gets its size back.
	bool Framed(const wxTopLevelWindow& window)
	{
		const wxSize client = window.GetClientSize();
		return window.IsShown() && client.GetWidth() > 1 && client.GetHeight() > 1 &&
			window.GetSize().GetHeight() > client.GetHeight();
	}

	// Centres once, after the size event that shows the window framed, when
	// the size still holds; else waits for the next size event.
	void CentreWhenFramed(wxSizeEvent& event)
	{
		event.Skip();
		auto* window = wxDynamicCast(event.GetEventObject(), wxTopLevelWindow);
		if (window == nullptr || !Framed(*window))
			return;
		window->Unbind(wxEVT_SIZE, &CentreWhenFramed);
		window->CallAfter([window] {
			if (Framed(*window))
				window->Centre(wxBOTH);
			else
				window->Bind(wxEVT_SIZE, &CentreWhenFramed);
		});
	}

	// The toolkit knows the frame's size once a window's size exceeds its
	// client area, shown or not.
	bool FrameKnown(const wxTopLevelWindow& window)
	{
		return window.GetSize().GetHeight() > window.GetClientSize().GetHeight();
	}

	// True when focus is a one-line text field of the window.
	bool InOneLineField(wxWindow* focus, const wxWindow& window)
	{
		auto* field = dynamic_cast<wxTextCtrl*>(focus);
		return field != nullptr && !field->IsMultiLine() && !field->HasFlag(wxTE_PROCESS_ENTER) &&
			wxGetTopLevelParent(field) == &window;
	}

	void ClickButton(wxButton& button)
	{
		wxCommandEvent click(wxEVT_COMMAND_BUTTON_CLICKED, button.GetId());
		click.SetEventObject(&button);
		button.GetEventHandler()->ProcessEvent(click);
	}

	bool ToolkitDirectoryPicker(wxWindow* parent, const wxString& message, wxString* path)
	{
		wxDirDialog picker(parent, message, *path, wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER);
		if (picker.ShowModal() != wxID_OK)
			return false;
		*path = picker.GetPath();
		return true;
	}
}

MessageBoxFunction showMessageBox = ShowToolkitMessageBox;
DirectoryPickerFunction pickDirectory = ToolkitDirectoryPicker;

wxString TranslateLabel(const char* english)
{
	if (*english == '\0')
		return wxString();
	return wxGetTranslation(wxString::FromUTF8(english));
}

wxString TranslateLabelInContext(const char* context, const char* english)
{
	if (*english == '\0')
		return wxString();
	return wxGetTranslation(wxString::FromUTF8(english), wxString(), wxString::FromUTF8(context));
}

void CloseWindow(wxTopLevelWindow& window)
{
	window.Close(false);
}

void UseDialogKeys(wxDialog& window, wxButton* escapeButton, wxButton* defaultButton)
{
	// The buttons have no standard identifier, so the toolkit's own Escape
	// (a click on the Cancel button) finds none; and its close handling would
	// click that button again when the button's handler closes the window.
	// Enter in a one-line field does not reach a default button on GTK by
	// itself. The button is not made the toolkit's default either: GTK would
	// then press it on every Enter that the focused widget leaves unused, a
	// list's among them.
	window.Bind(wxEVT_CHAR_HOOK, [&window, escapeButton, defaultButton](wxKeyEvent& event) {
		const int key = event.GetKeyCode();
		if (event.HasAnyModifiers())
			event.Skip();
		else if (key == WXK_ESCAPE)
		{
			if (escapeButton == nullptr)
				window.Close(false);
			else if (escapeButton->IsEnabled() && escapeButton->IsShown())
				ClickButton(*escapeButton);
		}
		else if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && defaultButton != nullptr &&
			InOneLineField(wxWindow::FindFocus(), window))
		{
			if (defaultButton->IsEnabled() && defaultButton->IsShown())
				ClickButton(*defaultButton);
		}
		else
			event.Skip();
	});
}

void CentreOnDesktop(wxTopLevelWindow& window)
{
	window.Centre(wxBOTH);
	window.Unbind(wxEVT_SIZE, &CentreWhenFramed);
	// Waiting for a frame that is there already would centre the window at
	// its next change of size, wherever the user has moved it by then.
	if (!FrameKnown(window))
		window.Bind(wxEVT_SIZE, &CentreWhenFramed);
}

void SetWindowIcon(wxTopLevelWindow& window)
{
	const wxString file = ToWxString(programDir + u"backup-ok." + u"ico");
	if (!wxFileExists(file))
		return;
	wxIcon icon;
	if (icon.LoadFile(file, wxBITMAP_TYPE_ICO, -1, -1) && icon.IsOk())
		window.SetIcon(icon);
}

namespace
{
	// The window of ours that has the desktop's focus, else the application's
	// top window while it is shown (the mode's window); null when neither.
	wxTopLevelWindow* WindowWithKeyboard()
	{
		for (wxWindow* window : wxTopLevelWindows)
		{
			auto* top = wxDynamicCast(window, wxTopLevelWindow);
			if (top != nullptr && top->IsShown() && top->IsActive())
				return top;
		}
		auto* top = wxDynamicCast(wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr, wxTopLevelWindow);
		return top != nullptr && top->IsShown() ? top : nullptr;
	}
}

int ShowMessage(const wxString& message, long style, wxWindow* keyboardTo)
{
	wxWindow* had = keyboardTo != nullptr ? keyboardTo : wxWindow::FindFocus();
	const wxWeakRef<wxWindow> widget(had);
	const wxWeakRef<wxTopLevelWindow> window(
		had != nullptr ? wxDynamicCast(wxGetTopLevelParent(had), wxTopLevelWindow) : WindowWithKeyboard());

	const int answer = showMessageBox(message, wxString::FromAscii(kMessageCaption), style);

	if (widget && widget->IsEnabled() && widget->IsShownOnScreen())
		widget->SetFocus();
	else if (window && window->IsShown())
		// A dialog hands it on to the widget that had it last, or to its first.
		window->SetFocus();
	return answer;
}
