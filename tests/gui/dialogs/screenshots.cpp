// wendro_screenshots: pictures of every window of the tray program for the
// documentation. Runs WendroClientGUI in each of its window modes, and as the
// tray (icon with its menu open, the status window while a job runs and while
// idle, the information window), on a private X desktop (tests/support/
// x_session.h plus openbox for window frames) against the backend double,
// once per language, and saves a PNG per window.
//
//   wendro_screenshots --out DIR [--lang en|de]...   (default: both)
//
// Writes <window>_<lang>.png into DIR and prints one line per picture, or
// "missing <name>: <why>" for a window that did not appear. Exit code 0 when
// every picture was taken, 1 otherwise. Uses the fixed backend port 35623:
// run it where nothing else listens there (scripts/screenshots runs it in a
// private network namespace).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/x_session.h"
#include "tests/tools/backend_double_runner.h"

namespace
{
	void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

	std::string Rule(const std::string& command, const std::string& body)
	{
		return "always\t" + command + "\treply:" + BackendDouble::Escape(body) + "\n";
	}

	std::string StatusDetail(bool running, int capabilities)
	{
		std::ostringstream json;
		json << "{\"last_backup_time\":\"2026-12-15 09:12\",";
		if (running)
			json << "\"percent_done\":42,\"currently_running\":\"INCR\",\"eta_ms\":5520000,";
		else
			json << "\"percent_done\":0,\"currently_running\":\"\",\"eta_ms\":0,";
		json << "\"servers\":[{\"name\":\"backup.example.org\",\"internet_connection\":true},"
			 << "{\"name\":\"nas.local\",\"internet_connection\":false}],"
			 << "\"time_since_last_lan_connection\":125000,\"internet_connected\":true,"
			 << "\"internet_status\":\"" << (running ? "connected" : "connected_local") << "\","
			 << "\"capability_bits\":" << capabilities << "}";
		return json.str();
	}

	// What the backend double answers in every picture; only the status and
	// capabilities differ.
	std::string Script(bool running, int capabilities)
	{
		return Rule("STATUS DETAIL", StatusDetail(running, capabilities)) +
			Rule("STATUS", std::string("2026-12-15 09:12#") + (running ? "INCR#42#" : "DONE#100#") +
				"#capa=" + std::to_string(capabilities) + "&has_server=true") +
			Rule("GET INCRINTERVALL", "7800") +
			Rule("1GET BACKUP DIRS", "1\ndocuments|/home/anna/Documents\n2\nphotos|/home/anna/Pictures\n3\n/srv/projects") +
			Rule("GET LOGPOINTS", "1-2026-12-15 09:12 Incremental file backup\n2-2026-12-14 21:00 Full file backup\n"
				"3-2026-12-13 21:00 Full image backup") +
			Rule("GET LOGDATA",
				"0-Starting incremental file backup...\n0-Indexing files...\n1-Cannot read /home/anna/.cache/lock: permission denied\n"
				"0-Transferred 1.2 GB in 4 minutes\n0-Backup done.") +
			"always\t*\treply:OK\n";
	}

	class Shooter
	{
	public:
		Shooter(const std::string& program, const std::string& outDir, const std::string& lang)
			: program_(program), outDir_(outDir), lang_(lang)
		{
		}

		// Starts the desktop; false with a message when it cannot.
		bool Start()
		{
			if (!session_.Ready())
			{
				std::cerr << "no X session: " << session_.Error() << std::endl;
				return false;
			}
			const std::string openbox = XSession::FindProgram("openbox");
			if (!openbox.empty())
			{
				wm_ = std::make_unique<ChildProcess>();
				ChildOptions o;
				o.program = openbox;
				o.argv = {"openbox", "--sm-disable"};
				o.setEnv = session_.Environment();
				o.outputFile = home_.File("openbox.log");
				wm_->Start(o);
				Pause(500);
			}
			else
			{
				std::cerr << "openbox not found: pictures without window frames" << std::endl;
			}
			// The program's relative files (passwords, setup record) live here.
			WriteFileText(home_.File("pw.txt"), "screenshots");
			WriteFileText(home_.File("pw_change.txt"), "screenshots");
			return ::chdir(home_.path().c_str()) == 0;
		}

		~Shooter()
		{
			gui_.reset();
			backend_.reset();
			if (wm_)
				wm_->Kill();
		}

		int missing = 0;

		void Backend(bool running, int capabilities)
		{
			backend_.reset();
			backend_ = std::make_unique<BackendDouble>(Script(running, capabilities));
		}

		bool StartProgram(const std::vector<std::string>& args)
		{
			gui_ = std::make_unique<ChildProcess>();
			ChildOptions o;
			o.program = program_;
			o.argv = {program_};
			o.argv.insert(o.argv.end(), args.begin(), args.end());
			o.setEnv = session_.Environment();
			const std::string locale = lang_ == "de" ? "de_DE.UTF-8" : "en_US.UTF-8";
			o.setEnv.push_back({"LANG", locale});
			o.setEnv.push_back({"LC_ALL", lang_ == "de" ? "de_DE.UTF-8" : "C.UTF-8"});
			o.setEnv.push_back({"LANGUAGE", lang_});
			o.setEnv.push_back({"HOME", home_.path()});
			o.setEnv.push_back({"XDG_DATA_HOME", home_.File("data")});
			o.setEnv.push_back({"XDG_CONFIG_HOME", home_.File("config")});
			o.outputFile = home_.File("gui.log");
			return gui_->Start(o);
		}

		void StopProgram()
		{
			if (gui_ && gui_->Running())
			{
				gui_->Signal(SIGTERM);
				if (!gui_->WaitForExit(2000, nullptr))
					gui_->Kill();
			}
			gui_.reset();
		}

		// Visible top-level windows of the program.
		std::set<std::string> Windows() const
		{
			std::set<std::string> ids;
			if (!gui_)
				return ids;
			for (const std::string& id :
				NonEmptyLines(session_.Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(gui_->pid())}, 3000)))
				ids.insert(id);
			return ids;
		}

		std::string WindowName(const std::string& id) const
		{
			return Trim(session_.Run({"xdotool", "getwindowname", id}, 3000));
		}

		// A visible window of the program not in `before`, waiting up to
		// timeoutMs; named: only windows with a title (no tooltips, no menus).
		std::string WaitForNewWindow(const std::set<std::string>& before, int timeoutMs, bool named = true) const
		{
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
			while (std::chrono::steady_clock::now() < deadline)
			{
				for (const std::string& id : Windows())
				{
					XSession::Rect r;
					// GTK keeps tiny helper windows; a window is at least a button wide.
					if (before.count(id) == 0 && session_.WindowGeometry(id, &r) && r.width > 60 && r.height > 40 &&
						(!named || !WindowName(id).empty()))
						return id;
				}
				if (gui_ && !gui_->Running())
					break;
				Pause(100);
			}
			return std::string();
		}

		void SaveWindow(const std::string& name, const std::string& window)
		{
			// No tooltip over the picture; let the toolkit finish drawing.
			session_.Run({"xdotool", "mousemove", "0", "760"});
			Pause(900);
			const std::string file = outDir_ + "/" + name + "_" + lang_ + ".png";
			int code = -1;
			session_.Run({"import", "-frame", "-window", window, file}, 10000, &code);
			Report(name, code == 0, "import failed");
		}

		void SaveScreenPart(const std::string& name, const XSession::Rect& r)
		{
			const std::string file = outDir_ + "/" + name + "_" + lang_ + ".png";
			const std::string crop = std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
				std::to_string(r.x) + "+" + std::to_string(r.y);
			int code = -1;
			session_.Run({"import", "-window", "root", "-crop", crop, "+repage", file}, 10000, &code);
			Report(name, code == 0, "import failed");
		}

		void Report(const std::string& name, bool ok, const std::string& why)
		{
			if (ok)
			{
				std::cout << outDir_ << "/" << name << "_" << lang_ << ".png" << std::endl;
			}
			else
			{
				std::cout << "missing " << name << "_" << lang_ << ": " << why << std::endl;
				++missing;
			}
		}

		// One argument mode: start it, photograph its window, end it.
		void ShootMode(const std::string& name, const std::vector<std::string>& args, bool running, int capabilities,
			const std::function<void(const std::string&)>& prepare = nullptr)
		{
			Backend(running, capabilities);
			if (!StartProgram(args))
			{
				Report(name, false, "the program did not start");
				return;
			}
			const std::string window = WaitForNewWindow({}, 10000);
			if (window.empty())
				Report(name, false, "no window appeared (" + Trim(gui_->Output()) + ")");
			else
			{
				if (prepare)
					prepare(window);
				SaveWindow(name, window);
			}
			StopProgram();
		}

		void Click(const std::string& window, int x, int y, int button = 1)
		{
			session_.Run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
				std::to_string(button)});
		}

		// The tray program with its icon docked; false (reported as `name`) when
		// the icon did not appear. *icon: the icon's centre.
		bool StartTray(const std::string& name, bool running, int* x, int* y)
		{
			Backend(running, 0);
			if (!StartProgram({}))
			{
				Report(name, false, "the program did not start");
				return false;
			}
			const std::vector<std::string> icons = session_.WaitForTrayIcons(1, 10000);
			XSession::Rect icon;
			if (icons.empty() || !session_.WindowGeometry(icons.front(), &icon))
			{
				Report(name, false, "no tray icon appeared (" + Trim(gui_->Output()) + ")");
				StopProgram();
				return false;
			}
			Pause(1500);  // the first poll sets the icon and the menu's state
			*x = icon.x + icon.width / 2;
			*y = icon.y + icon.height / 2;
			return true;
		}

		void ClickAt(int x, int y, int button)
		{
			session_.Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
		}

		// Left click on the icon: a new status window.
		void ShootStatus(const std::string& name, int x, int y)
		{
			const std::set<std::string> before = Windows();
			ClickAt(x, y, 1);
			const std::string status = WaitForNewWindow(before, 8000);
			if (status.empty())
				Report(name, false, "no status window appeared");
			else
			{
				SaveWindow(name, status);
				session_.Run({"xdotool", "windowclose", status});
				Pause(300);
			}
		}

		// The tray: while a job runs, the icon with its menu and the status
		// window; while idle, the status window and the information window.
		void ShootTray()
		{
			int x = 0, y = 0;
			if (StartTray("tray_menu", true, &x, &y))
			{
				std::set<std::string> before = Windows();
				ClickAt(x, y, 3);
				const std::string menu = WaitForNewWindow(before, 5000, false);
				XSession::Rect m;
				if (menu.empty() || !session_.WindowGeometry(menu, &m))
					Report("tray_menu", false, "no menu appeared");
				else
				{
					// The menu and the tray host above it, with a margin.
					const int left = std::max(0, std::min(m.x, x - 24) - 12);
					const int right = std::min(1024, std::max(m.x + m.width, x + 24) + 12);
					const int bottom = std::min(768, m.y + m.height + 12);
					Pause(600);
					SaveScreenPart("tray_menu", {left, 0, right - left, bottom});
				}
				session_.Run({"xdotool", "key", "Escape"});
				Pause(300);
				ShootStatus("status_running", x, y);
				StopProgram();
			}
			else
				Report("status_running", false, "no tray");

			if (StartTray("status_idle", false, &x, &y))
			{
				ShootStatus("status_idle", x, y);
				// Infos is the third item from the bottom (Infos, Status, Exit)
				// while no backup runs.
				const std::set<std::string> before = Windows();
				ClickAt(x, y, 3);
				Pause(700);
				session_.Run({"xdotool", "key", "Up", "Up", "Up", "Return"});
				const std::string info = WaitForNewWindow(before, 8000);
				if (info.empty())
					Report("info", false, "no information window appeared");
				else
					SaveWindow("info", info);
				StopProgram();
			}
			else
				Report("info", false, "no tray");
		}

		static std::string Trim(const std::string& text)
		{
			std::string t = text;
			while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
				t.pop_back();
			return t.size() > 300 ? t.substr(t.size() - 300) : t;
		}

	private:
		std::string program_;
		std::string outDir_;
		std::string lang_;
		TempFolder home_;
		XSession session_;
		std::unique_ptr<ChildProcess> wm_;
		std::unique_ptr<BackendDouble> backend_;
		std::unique_ptr<ChildProcess> gui_;
	};
}

int main(int argc, char** argv)
{
	std::string out;
	std::vector<std::string> langs;
	for (int i = 1; i + 1 < argc; i += 2)
	{
		const std::string key = argv[i];
		if (key == "--out")
			out = argv[i + 1];
		else if (key == "--lang")
			langs.push_back(argv[i + 1]);
	}
	if (out.empty())
	{
		std::cerr << "usage: wendro_screenshots --out DIR [--lang en|de]..." << std::endl;
		return 2;
	}
	if (langs.empty())
		langs = {"en", "de"};
	// The pictures are taken from another current directory.
	if (char* absolute = ::realpath(out.c_str(), nullptr))
	{
		out = absolute;
		std::free(absolute);
	}

	int missing = 0;
	for (const std::string& lang : langs)
	{
		Shooter shooter(WENDRO_TRAY_PROGRAM, out, lang);
		if (!shooter.Start())
			return 1;
		shooter.ShootMode("settings", {"settings"}, false, 0);
		shooter.ShootMode("settings_no_image", {"settings"}, false, 0x40);
		shooter.ShootMode("paths", {"paths"}, false, 0);
		shooter.ShootMode("logs", {"logs"}, false, 0, [&](const std::string& window) {
			// Open the newest log so the text area shows lines.
			shooter.Click(window, 40, 16);
		});
		shooter.ShootMode("setup_wizard", {"setupWizard"}, false, 0);
		shooter.ShootTray();
		missing += shooter.missing;
	}
	return missing == 0 ? 0 : 1;
}
