#pragma once

#include <functional>

#include "engine/run/ZelvoUserQuestions.h"

// Answers the engine's questions from the command line: the overwrite answer is
// given up front, warnings are handed on as text.
class ConvertQuestions : public ZelvoUserQuestions
{
public:
    ConvertQuestions (bool overwrite, std::function<void (const String&)> warn);

    Answer confirmOverwrite (const File& target, Thread& asker) override;
    void showWarning (const String& message, Thread& asker) override;

private:
    const bool overwrite;
    std::function<void (const String&)> warn;
};
