#include "ui/ZelvoMainComponent.h"

#include "engine/files/ZelvoPaths.h"
#include "ui/ZelvoAbout.h"
#include "ZelvoImages.h"

namespace
{
const char* const idleStatusText = "...some info...";
const char* const idleCountText = "...more info...";
const float labelFontHeight = 9.0f;
const int exitWaitMs = 1000;
const int stopWaitMs = 100;
const int queueRetryMs = 100;

Image embeddedImage (const char* data, int size)
{
    return ImageCache::getFromMemory (data, size);
}
} // namespace

ZelvoMainComponent::ZelvoMainComponent (ZelvoSettings* s) : settings (s)
{
    statusLabel.reset (createLabel (idleStatusText));

    stopButton = std::make_unique<ImageButton> ("new button");
    addAndMakeVisible (*stopButton);
    stopButton->setTooltip ("Stop !");
    stopButton->setButtonText ("Stop");
    stopButton->addListener (this);
    const auto stopIcon = embeddedImage (ZelvoImages::stop_png, ZelvoImages::stop_pngSize);
    stopButton->setImages (false, true, true,
                           stopIcon, 1.0f, Colour (0xafaaaaaa),
                           stopIcon, 1.0f, Colours::transparentBlack,
                           Image(), 1.0f, Colours::transparentBlack,
                           0.0f);

    countLabel.reset (createLabel (idleCountText));

    backgroundImage = embeddedImage (ZelvoImages::background_png, ZelvoImages::background_pngSize);

    progressBar = std::make_unique<ZelvoProgressBar>();
    addAndMakeVisible (*progressBar);

    setSize (130, 172);

    optionsIcon = embeddedImage (ZelvoImages::options_png, ZelvoImages::options_pngSize);
    exitIcon = embeddedImage (ZelvoImages::exit_png, ZelvoImages::exit_pngSize);
    aboutIcon = embeddedImage (ZelvoImages::about_png, ZelvoImages::about_pngSize);

    worker = std::make_unique<ZelvoWorkerThread> (settings, questions);
    worker->addChangeListener (this);
    worker->setJobListener (this);
    worker->setStuckHandler ([this]
    {
        if (onWorkerStuck)
            onWorkerStuck();
    });
    worker->setPriority (settings->getWorkerPriority());

    stopButton->setVisible (false);

    if (settings->getVersionCheck())
    {
        updateThread = std::make_unique<ZelvoUpdateThread> (settings->getVersionUrl(), questions);
        updateThread->startThread();
    }
}

ZelvoMainComponent::~ZelvoMainComponent()
{
    statusLabel.reset();
    stopButton.reset();
    countLabel.reset();
    progressBar.reset();

    backgroundImage = {};
    optionsIcon = {};
    exitIcon = {};
    aboutIcon = {};

    // Stops the thread first; a question it is waiting on counts as "Cancel".
    worker.reset();
    // Ends a check still waiting on the network at once.
    updateThread.reset();
    delete openDialog.getComponent();
}

Label* ZelvoMainComponent::createLabel (const String& text)
{
    auto* label = new Label ("Debug", text);
    addAndMakeVisible (label);
    label->setFont (Font (labelFontHeight, Font::plain));
    label->setJustificationType (Justification::centredLeft);
    label->setEditable (false, false, false);
    label->setColour (Label::textColourId, Colours::black);
    label->setColour (Label::backgroundColourId, Colours::transparentBlack);
    return label;
}

void ZelvoMainComponent::resized()
{
    statusLabel->setBounds (0, 143, 128, 16);
    stopButton->setBounds (112, 112, 16, 16);
    countLabel->setBounds (0, 157, 128, 16);
    progressBar->setBounds (0, 128, 128, 16);
}

void ZelvoMainComponent::paint (Graphics& g)
{
    g.setColour (Colours::black);
    g.drawImage (backgroundImage, 0, 0, 128, 128,
                 0, 0, backgroundImage.getWidth(), backgroundImage.getHeight(), false);
}

void ZelvoMainComponent::mouseDown (const MouseEvent& event)
{
    if (auto* window = getParentComponent())
        dragger.startDraggingComponent (window, event);

    if (event.mods.isRightButtonDown())
        showMenu();
}

void ZelvoMainComponent::mouseDrag (const MouseEvent& event)
{
    if (auto* window = getParentComponent())
        dragger.dragComponent (window, event, nullptr);
}

void ZelvoMainComponent::showMenu()
{
    PopupMenu menu;
    menu.addItem (menuOptions, "Options", true, false, optionsIcon);
    menu.addSeparator();
    menu.addItem (menuAbout, "About", true, false, aboutIcon);
    menu.addItem (menuExit, "Exit", true, false, exitIcon);

    menu.showMenuAsync (PopupMenu::Options(),
                        [safeThis = SafePointer<ZelvoMainComponent> (this)] (int itemId)
                        {
                            if (safeThis != nullptr)
                                safeThis->menuItemChosen (itemId);
                        });
}

void ZelvoMainComponent::menuItemChosen (int itemId)
{
    if (itemId == menuOptions)
        return openDialogWith (nullptr, 256, 124);
    if (itemId == menuAbout)
        return openDialogWith (new ZelvoAbout(), 256, 144);
    if (itemId != menuExit)
        return;

    quitting = true;

    if (worker->isThreadRunning())
    {
        worker->signalThreadShouldExit();
        worker->waitForThreadToExit (exitWaitMs);
    }
    JUCEApplication::quit();
}

void ZelvoMainComponent::openDialogWith (Component* content, int width, int height)
{
    openDialog = new ZelvoConfigDialog (settings, content);
    openDialog->centreAroundComponent (this, width, height);

    if (onDialogOpened)
        onDialogOpened (*openDialog);
}

String ZelvoMainComponent::countText (int64 position, int64 length)
{
    return String (position) + "/" + String (length);
}

bool ZelvoMainComponent::isInterestedInFileDrag (const StringArray& paths)
{
    if (worker->isThreadRunning())
    {
        Logger::writeToLog ("thead running, no files drops");
        return forgetRefusedDrag();
    }

    for (int i = paths.size(); --i >= 0;)
        if (ZelvoWorkerThread::acceptsInput (droppedFile (paths[i])))
            return true;

    return forgetRefusedDrag();
}

// After a drop that nobody took, the framework keeps this component as the one under
// the drag and never asks it again, so the next drop on the same spot would vanish.
// Leaving the drag resets that, and the next drag is asked afresh.
bool ZelvoMainComponent::forgetRefusedDrag()
{
    MessageManager::callAsync ([safeThis = SafePointer<Component> (this)]
    {
        if (safeThis != nullptr)
            if (auto* peer = safeThis->getPeer())
                peer->handleDragExit ({});
    });
    return false;
}

void ZelvoMainComponent::filesDropped (const StringArray& paths, int, int)
{
    Logger::writeToLog ("filesDropped()");

    Array<File> accepted;
    for (auto& path : paths)
        if (const auto file = droppedFile (path); ZelvoWorkerThread::acceptsInput (file))
            accepted.add (file);

    if (accepted.isEmpty())
        return;

    worker->clearFiles();
    for (auto& file : accepted)
        worker->addFile (file);

    stopButton->setVisible (true);
    runStartMs = Time::getMillisecondCounterHiRes();
    worker->startThread();
}

// Dropped and handed-over paths come as text that keeps the system's bytes, even
// where they are no UTF-8 (a Latin-1 "café.wav"), while the framework's own
// character-wise calls would misread those; the engine takes such bytes in its
// own form.
File ZelvoMainComponent::droppedFile (const String& path)
{
    return File (ZelvoPaths::fromNative (path.toRawUTF8()));
}

void ZelvoMainComponent::openFiles (const StringArray& paths)
{
    // A queue that is not empty yet waits for the window to become idle, and keeps
    // its place ahead of these.
    if (worker->isThreadRunning() || ! queuedFiles.isEmpty())
    {
        queuedFiles.addArray (paths);
        // Not only a run's end: a run whose end was told already may still be leaving.
        startTimer (queueRetryMs);
        return;
    }

    filesDropped (paths, 0, 0);
}

// After a run's end, and on the timer while files wait; the queue is the message thread's.
void ZelvoMainComponent::openQueuedFiles()
{
    if (queuedFiles.isEmpty())
        return stopTimer();

    // A drop taken in the meantime started a run of its own: the queue waits on.
    if (worker->isThreadRunning())
        return startTimer (queueRetryMs);

    stopTimer();
    const auto paths = queuedFiles;
    queuedFiles.clear();
    filesDropped (paths, 0, 0);
}

void ZelvoMainComponent::timerCallback()
{
    openQueuedFiles();
}

void ZelvoMainComponent::showIdleTexts()
{
    statusLabel->setText (idleStatusText, dontSendNotification);
    countLabel->setText (idleCountText, dontSendNotification);
}

void ZelvoMainComponent::changeListenerCallback (ChangeBroadcaster* source)
{
    if (source != worker.get())
        return;

    const auto progress = (double) worker->getProgress();
    progressBar->setProgress (progress);

    if (progress == 1.0)
    {
        showIdleTexts();
        stopButton->setVisible (false);
        return;
    }

    if (progress == 0.0)
    {
        showIdleTexts();
        return;
    }

    countLabel->setText (countText (worker->getPosition(), worker->getLength()), dontSendNotification);
    statusLabel->setText (worker->getStatusText(), dontSendNotification);
}

void ZelvoMainComponent::inputFinished (int, const ZelvoJobOutcome& outcome)
{
    MessageManager::callAsync ([safeThis = selfForWorker, outcome]
    {
        if (safeThis == nullptr)
            return;

        safeThis->notConverted.add (outcome);
        safeThis->summary.add (outcome);
    });
}

void ZelvoMainComponent::runFinished (bool stopped)
{
    MessageManager::callAsync ([safeThis = selfForWorker, stopped]
    {
        if (safeThis == nullptr)
            return;

        safeThis->tellRunEnded (stopped);
        safeThis->tellWhatWasNotConverted();
        safeThis->openQueuedFiles();
    });
}

void ZelvoMainComponent::tellWhatWasNotConverted()
{
    // After a Stop too: a file it left shorter looks whole. A quit tells nothing.
    if (! quitting && ! notConverted.isEmpty())
    {
        const auto text = notConverted.getText();

        for (auto& line : StringArray::fromLines (text))
            Logger::writeToLog (String (ZelvoNotConverted::title) + ": " + line);

        questions.showNotConverted (ZelvoNotConverted::title, text);
    }

    notConverted.clear();
}

void ZelvoMainComponent::tellRunEnded (bool stopped)
{
    if (! stopped && onRunEnded)
        onRunEnded (summary, (Time::getMillisecondCounterHiRes() - runStartMs) / 1000.0);

    summary.clear();
}

void ZelvoMainComponent::buttonClicked (Button* button)
{
    if (button != stopButton.get())
        return;

    worker->signalThreadShouldExit();
    worker->waitForThreadToExit (stopWaitMs);
    progressBar->setProgress (0.0);
    stopButton->setVisible (false);
}
