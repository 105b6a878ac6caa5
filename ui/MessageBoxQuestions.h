#pragma once

#include "engine/run/ZelvoUserQuestions.h"

// Answers the engine's questions with the framework's boxes, shown on the message
// thread while the worker waits. A question still open when the worker is asked to
// exit (Stop, or the program quitting) counts as "Cancel".
class MessageBoxQuestions : public ZelvoUserQuestions
{
public:
    Answer confirmOverwrite (const File& target, Thread& asker) override;
    void showWarning (const String& message, Thread& asker) override;
    void showInformation (const String& title, const String& message, Thread& asker) override;
    void showNotConverted (const String& title, const String& list) override;
};
