/*
 * Turns a fatal signal on a guarded thread into a callback, followed by either a jump back to
 * RunGuarded or the signal's default action. InstallFatalSignalHandlers sets one handler for the
 * five signals for the whole process. RunGuarded pushes a per-thread Guard onto a chain through
 * t_guard, records a sigsetjmp point, and gives the thread an alternate stack while its outermost
 * guard runs. The handler reads t_guard: with no guard, or with a guard already handling a signal,
 * it takes the default action.
 */
#include "platform/fatal_signals.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <signal.h>

namespace platform
{
	namespace
	{
		const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
		const size_t kAltStackSize = 64 * 1024;

		// Lives on RunGuarded's stack. outer links to the enclosing guard and is restored when
		// this guard ends.
		struct Guard
		{
			sigjmp_buf env;
			CrashAction action;
			Guard* outer;
			bool handling;
		};

		std::atomic<FatalSignalCallback> g_callback{nullptr};
		std::once_flag g_installed;
		thread_local Guard* t_guard = nullptr;
		thread_local char* t_alt_stack = nullptr;

		void TakeDefaultAction(int signal_number)
		{
			struct sigaction action = {};
			action.sa_handler = SIG_DFL;
			sigemptyset(&action.sa_mask);
			::sigaction(signal_number, &action, nullptr);
			// Blocked while this handler runs: delivered, with its default action,
			// when it returns (a hardware fault also recurs at once).
			::raise(signal_number);
		}

		void OnFatalSignal(int signal_number, siginfo_t* info, void* context)
		{
			Guard* guard = t_guard;
			if (guard == nullptr || guard->handling)
			{
				TakeDefaultAction(signal_number);
				return;
			}
			// handling is set before the callback runs, so a fault inside the callback takes the
			// default action instead of re-entering it. After siglongjmp, RunGuarded discards this
			// guard, so the flag never needs resetting.
			guard->handling = true;
			CrashReport report;
			report.signal_number = signal_number;
			report.signal_code = info != nullptr ? info->si_code : 0;
			report.fault_address = info != nullptr ? info->si_addr : nullptr;
			report.machine_context = context;
			FatalSignalCallback callback = g_callback.load();
			if (callback != nullptr)
				callback(report);
			if (guard->action == CrashAction::ReturnToGuard)
				::siglongjmp(guard->env, 1);
			TakeDefaultAction(signal_number);
		}

		void InstallHandlers()
		{
			for (int signal_number : kFatalSignals)
			{
				struct sigaction action = {};
				action.sa_sigaction = OnFatalSignal;
				// SA_ONSTACK makes the handler run on the alternate stack when the thread has one,
				// so a stack overflow can still be reported.
				action.sa_flags = SA_SIGINFO | SA_ONSTACK;
				sigemptyset(&action.sa_mask);
				::sigaction(signal_number, &action, nullptr);
			}
		}

		// A stack overflow must still reach the handler: each guarded thread gets
		// an alternate signal stack for the time of its outermost guard.
		bool EnterAltStack()
		{
			// Nested guards reuse the stack set up by the outermost one; only a call that returned
			// true frees it, through LeaveAltStack.
			if (t_alt_stack != nullptr)
				return false;
			stack_t current;
			if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
				return false;  // someone else (a sanitizer) gave this thread one
			t_alt_stack = new char[kAltStackSize];
			stack_t stack = {};
			stack.ss_sp = t_alt_stack;
			stack.ss_size = kAltStackSize;
			if (::sigaltstack(&stack, nullptr) != 0)
			{
				delete[] t_alt_stack;
				t_alt_stack = nullptr;
				return false;
			}
			return true;
		}

		void LeaveAltStack()
		{
			stack_t stack = {};
			stack.ss_flags = SS_DISABLE;
			::sigaltstack(&stack, nullptr);
			delete[] t_alt_stack;
			t_alt_stack = nullptr;
		}
	}

	void InstallFatalSignalHandlers(FatalSignalCallback callback)
	{
		g_callback.store(callback);
		std::call_once(g_installed, InstallHandlers);
	}

	bool RunGuarded(void (*body)(void*), void* arg, CrashAction action)
	{
		Guard guard;
		guard.action = action;
		guard.outer = t_guard;
		guard.handling = false;
		const bool own_stack = EnterAltStack();
		t_guard = &guard;
		bool crashed = false;
		// A savemask of 1 makes siglongjmp restore the signal mask, which unblocks the signal the
		// handler was running for.
		if (sigsetjmp(guard.env, 1) == 0)
			body(arg);
		else
			crashed = true;
		t_guard = guard.outer;
		if (own_stack)
			LeaveAltStack();
		return crashed;
	}

	// SIGABRT is reset to its default first, so abort ends the process instead of entering the
	// handler installed here.
	void EndProcessAfterCrash()
	{
		struct sigaction action = {};
		action.sa_handler = SIG_DFL;
		sigemptyset(&action.sa_mask);
		::sigaction(SIGABRT, &action, nullptr);
		std::abort();
	}
}
