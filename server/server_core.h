#pragma once

class Quenlix;

// Interim: the real component replaces this.
class ServerCore
{
public:
	explicit ServerCore(Quenlix&) {}
};
