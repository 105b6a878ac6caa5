#include "ui/MessageBoxQuestions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace
{
const int pollIntervalMs = 50;

// Shared with the box's callback, which may run after the worker has stopped waiting.
struct PendingAnswer
{
    WaitableEvent answered;
    std::atomic<int> result { 0 };
};

using BoxLauncher = std::function<void (ModalComponentManager::Callback*)>;

// Shows a box on the message thread and waits for its answer; 0 when the asker
// must exit first, or when the message loop has already ended.
int askOnMessageThread (BoxLauncher launch, Thread& asker)
{
    auto pending = std::make_shared<PendingAnswer>();
    auto onAnswer = [pending] (int result) { pending->result = result; pending->answered.signal(); };

    if (! MessageManager::callAsync ([launch, onAnswer] { launch (ModalCallbackFunction::create (onAnswer)); }))
        return 0;

    while (! pending->answered.wait (pollIntervalMs))
        if (asker.threadShouldExit())
            return 0;

    return pending->result;
}
} // namespace

ZelvoUserQuestions::Answer MessageBoxQuestions::confirmOverwrite (const File&, Thread& asker)
{
    auto result = askOnMessageThread ([] (ModalComponentManager::Callback* callback)
    {
        AlertWindow::showYesNoCancelBox (MessageBoxIconType::WarningIcon, "Warning!",
                                         "Target file exists, overwrite?", "Yes", "No", "Cancel",
                                         nullptr, callback);
    }, asker);

    return result == yes ? yes : (result == no ? no : cancel);
}

void MessageBoxQuestions::showWarning (const String& message, Thread& asker)
{
    askOnMessageThread ([message] (ModalComponentManager::Callback* callback)
    {
        AlertWindow::showMessageBoxAsync (MessageBoxIconType::WarningIcon, "Warning!", message, "Ok",
                                          nullptr, callback);
    }, asker);
}

void MessageBoxQuestions::showInformation (const String& title, const String& message, Thread& asker)
{
    askOnMessageThread ([title, message] (ModalComponentManager::Callback* callback)
    {
        AlertWindow::showMessageBoxAsync (MessageBoxIconType::InfoIcon, title, message, "Ok",
                                          nullptr, callback);
    }, asker);
}

void MessageBoxQuestions::showNotConverted (const String& title, const String& list)
{
    MessageManager::callAsync ([title, list]
    {
        // Without a screen the framework can't lay a box out; the list is in the log already.
        if (Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            return;

        AlertWindow::showMessageBoxAsync (MessageBoxIconType::WarningIcon, title, list, "Ok");
    });
}
