#pragma once

class Quenlix;

// Interim: the real component replaces this.
class Logger
{
public:
	explicit Logger(Quenlix&) {}
};
