/*
 * Registers a GoogleTest environment at static initialisation that creates a console application
 * object, starts the toolkit, runs its OnInit and initialises sockets before any test, then shuts
 * these down in reverse order afterwards.
 */
#include "tests/gui/wx_console_environment.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/socket.h>

namespace
{
	class ConsoleEnvironment : public ::testing::Environment
	{
	public:
		void SetUp() override
		{
			wxAppConsole::SetInstance(new wxAppConsole);
			int argc = 0;
			char** argv = nullptr;
			ASSERT_TRUE(wxEntryStart(argc, argv));
			ASSERT_TRUE(wxAppConsole::GetInstance()->CallOnInit());
			ASSERT_TRUE(wxSocketBase::Initialize());
		}
		void TearDown() override
		{
			wxSocketBase::Shutdown();
			wxAppConsole::GetInstance()->OnExit();
			wxEntryCleanup();
		}
	};

	::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new ConsoleEnvironment);
}
