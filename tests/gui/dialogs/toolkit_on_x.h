// For window tests in this process: a private X session (tests/support/
// x_session.h; with a window manager where the test binary asks for one) and the toolkit started on it before the first test, ended
// after the last. Message boxes and the directory picker are answered by
// stand-ins that record what they were asked; a toolkit assertion fails the
// running test instead of opening a dialog.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>
#include <wx/window.h>

#include "tests/support/temp_folder.h"

struct RecordedBox
{
	std::u16string message;
	std::u16string caption;
	long style = 0;
};

// Boxes shown since the last ClearRecordedBoxes.
std::vector<RecordedBox>& RecordedBoxes();
void ClearRecordedBoxes();

// What the stand-in directory picker answers next: a path, or "" for cancel.
void AnswerDirectoryPicker(const std::u16string& path);
// How many times the picker was shown, and the last message it showed.
int DirectoryPickerCalls();
std::u16string DirectoryPickerMessage();
// The folder the picker was last asked to start in.
std::u16string DirectoryPickerStart();

// Runs pending toolkit events for about ms milliseconds.
void PumpEvents(int ms);

class XSession;
// The X session the toolkit runs on. Built with WENDRO_X_WINDOW_MANAGER it
// has openbox as its window manager, as a user's desktop has one.
const XSession& TestSession();

// Windows end with Destroy, as their callers end them; then pending events
// run for pumpMs milliseconds, the deferred deletion among them.
template <int pumpMs>
struct DestroyWindowThenPump
{
	void operator()(wxWindow* window) const
	{
		window->Destroy();
		PumpEvents(pumpMs);
	}
};
template <class W, int pumpMs = 10>
using WindowPtr = std::unique_ptr<W, DestroyWindowThenPump<pumpMs>>;

// The program state a window test starts from: the program directory is the
// folder, which gets the password files "pw.txt" ("S") and "pw_change.txt"
// ("C") that the backend double's scripts expect; no password read yet, no
// exchange busy or failed, no box recorded. EndWindowTest forgets the
// passwords and the program directory again.
void BeginWindowTest(const TempFolder& programFolder);
void EndWindowTest();
