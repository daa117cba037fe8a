#include "gui/child_watch.h"

#include <utility>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>

namespace
{
	// One watched child: its end descriptor in the event loop. Deletes itself
	// once the child has been reaped.
	class ChildWatch : public wxEventLoopSourceHandler
	{
	public:
		ChildWatch(pid_t pid, int descriptor, std::function<void(const platform::ChildEnd&)> onEnd)
			: pid_(pid), descriptor_(descriptor), onEnd_(std::move(onEnd))
		{
		}

		bool Start()
		{
			if (wxTheApp == nullptr)
				return false;
			// Watched in every loop, modal ones included.
			source_ = wxEventLoopBase::AddSourceForFD(descriptor_, this, wxEVENT_SOURCE_INPUT);
			return source_ != nullptr;
		}

		void OnReadWaiting() override
		{
			platform::ChildEnd end;
			if (ended_ || !platform::CollectWatchedChild(pid_, &end))
				return;
			ended_ = true;
			// An ended child's descriptor stays readable: the source goes now,
			// or the loop would never be idle again. The toolkit is still
			// inside this handler, so the handler itself goes, and the
			// caller's reaction runs, after it has returned.
			delete source_;
			source_ = nullptr;
			wxTheApp->CallAfter([this, end] {
				std::function<void(const platform::ChildEnd&)> onEnd = std::move(onEnd_);
				delete this;
				if (onEnd)
					onEnd(end);
			});
		}
		void OnWriteWaiting() override {}
		void OnExceptionWaiting() override { OnReadWaiting(); }

		~ChildWatch() override
		{
			delete source_;
			platform::CloseChildWatch(pid_, descriptor_);
		}

	private:
		pid_t pid_;
		int descriptor_;
		std::function<void(const platform::ChildEnd&)> onEnd_;
		wxEventLoopSource* source_ = nullptr;
		bool ended_ = false;
	};
}

void WatchChild(pid_t pid, std::function<void(const platform::ChildEnd&)> onEnd)
{
	const int descriptor = platform::WatchSpawnedChild(pid);
	if (descriptor < 0)
		return;
	ChildWatch* watch = new ChildWatch(pid, descriptor, std::move(onEnd));
	// Without the loop's help the child goes back to the poll's reaping.
	if (!watch->Start())
		delete watch;
}
