#pragma once

class Quenlix;

// Interim: the real component replaces this.
class ActionOutput
{
public:
	explicit ActionOutput(Quenlix&) {}
};
