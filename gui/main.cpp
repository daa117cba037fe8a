// Entry of WendroClientGUI: the toolkit's entry for MyApp (gui/app.h).
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/log.h>

#include "gui/app.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv)
{
	// No assertion boxes; MyApp::OnInit lowers the log level further.
	wxDisableAsserts();
	wxLog::SetLogLevel(wxLOG_Info);
	return wxEntry(argc, argv);
}
