// For window tests in this process: a private X session (tests/support/
// x_session.h; with a window manager where the test binary asks for one) and the toolkit started on it before the first test, ended
// after the last. Message boxes and the directory picker are answered by
// stand-ins that record what they were asked; a toolkit assertion fails the
// running test instead of opening a dialog.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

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

// Runs pending toolkit events for about ms milliseconds.
void PumpEvents(int ms);

class XSession;
// The X session the toolkit runs on. Built with WENDRO_X_WINDOW_MANAGER it
// has openbox as its window manager, as a user's desktop has one.
const XSession& TestSession();
