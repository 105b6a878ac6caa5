#pragma once

#include "settings/ZelvoSettings.h"
#include "engine/run/ZelvoNotConverted.h"
#include "engine/run/ZelvoRunSummary.h"
#include "engine/run/ZelvoWorkerThread.h"
#include "ui/MessageBoxQuestions.h"
#include "ui/QueuedXEventsWake.h"
#include "ui/ZelvoConfigDialog.h"
#include "ui/ZelvoProgressBar.h"
#include "update/ZelvoUpdateThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

using namespace juce;

// The window's content: the picture as drop target and drag handle, the progress bar,
// two text lines and the stop button. It owns the worker and follows its progress.
class ZelvoMainComponent : public Component,
                           public FileDragAndDropTarget,
                           public ChangeListener,
                           public Button::Listener,
                           private ZelvoRunListener,
                           private Timer
{
public:
    explicit ZelvoMainComponent (ZelvoSettings* settings);
    ~ZelvoMainComponent() override;

    void mouseDown (const MouseEvent& event) override;
    void mouseDrag (const MouseEvent& event) override;
    void paint (Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const StringArray& paths) override;
    void filesDropped (const StringArray& paths, int x, int y) override;
    void changeListenerCallback (ChangeBroadcaster* source) override;
    void buttonClicked (Button* button) override;

    // Files given on the command line or handed over by another start: taken as a drop
    // now, or, while a run is busy, queued and taken as one once the window is idle.
    void openFiles (const StringArray& paths);

    // Called with each dialog once it is on the screen, for the desktop's window hints.
    std::function<void (Component& dialog)> onDialogOpened;

    // Called during destruction when the worker has not ended in its time after
    // the stop (see ZelvoWorkerThread::setStuckHandler); meant to end the process.
    std::function<void()> onWorkerStuck;

    // Called on the message thread when a run ends by itself (not by Stop or a quit),
    // with its figures and how long it took from the drop.
    std::function<void (const ZelvoRunSummary& summary, double seconds)> onRunEnded;

    // "position/length" in sample frames, whole 64-bit values.
    static String countText (int64 position, int64 length);

    // Menu item ids, in the order the menu shows them.
    enum MenuItem { menuOptions = 1, menuAbout = 2, menuExit = 3 };

private:
    void showMenu();
    void menuItemChosen (int itemId);
    void openDialogWith (Component* content, int width, int height);
    void showIdleTexts();
    bool forgetRefusedDrag();
    static File droppedFile (const String& path);
    Label* createLabel (const String& text);
    // Called on the runner's threads; each hops to the message thread.
    void inputFinished (int input, const ZelvoJobOutcome& outcome) override;
    void runFinished (bool stopped) override;
    void tellWhatWasNotConverted();
    void tellRunEnded (bool stopped);
    void openQueuedFiles();
    void timerCallback() override;

    ComponentDragger dragger;
    Image optionsIcon, exitIcon, aboutIcon;
    std::unique_ptr<ZelvoProgressBar> progressBar;
    MessageBoxQuestions questions;
    ZelvoNotConverted notConverted;   // of the current run, on the message thread
    ZelvoRunSummary summary;          // likewise
    double runStartMs = 0.0;
    std::unique_ptr<ZelvoWorkerThread> worker;
    ZelvoSettings* settings;
    TooltipWindow tooltipWindow { nullptr, 700 };
    QueuedXEventsWake queuedXEventsWake;   // the tooltip's pointer queries would strand X events
    std::unique_ptr<ZelvoUpdateThread> updateThread;
    // Dialogs delete themselves; this only lets a quit close one that is still open.
    Component::SafePointer<ZelvoConfigDialog> openDialog;
    std::unique_ptr<Label> statusLabel;
    std::unique_ptr<ImageButton> stopButton;
    std::unique_ptr<Label> countLabel;
    Image backgroundImage;
    StringArray queuedFiles;
    bool quitting = false;
    // Made on the message thread: the worker thread only copies it.
    const SafePointer<ZelvoMainComponent> selfForWorker { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelvoMainComponent)
};
