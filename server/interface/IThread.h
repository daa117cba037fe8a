#pragma once

// A thread body started with IServer::StartThread. No base, no virtual
// destructor: the host never owns or releases it.
class IThread
{
public:
	virtual void Run() = 0;
};
