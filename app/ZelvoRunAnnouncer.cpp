#include "app/ZelvoRunAnnouncer.h"

#include <libnotify/notify.h>

#include <cstring>
#include <mutex>
#include <string>

namespace
{
const char* const applicationName = "Zelvo";
const char* const iconName = "zelvo";   // the icon the package installs

// Whether the service reads markup in a body; one that does would take "&" or "<" in a
// path for it, one that does not would show an escape as it is.
bool readsMarkup()
{
    auto* caps = notify_get_server_caps();
    bool found = false;

    for (auto* c = caps; c != nullptr; c = c->next)
        found = found || std::strcmp (static_cast<const char*> (c->data), "body-markup") == 0;

    g_list_free_full (caps, g_free);
    return found;
}

// One notice at a time: libnotify keeps process-wide state. Runs on a sender thread,
// which may outlive the announcer, so it touches nothing but its own copies.
void send (const std::string& summary, const std::string& folder)
{
    static std::mutex libnotifyMutex;
    const std::lock_guard<std::mutex> lock (libnotifyMutex);

    if (! notify_is_initted() && ! notify_init (applicationName))
        return;

    auto* escaped = readsMarkup() ? g_markup_escape_text (folder.c_str(), -1) : g_strdup (folder.c_str());
    auto* notice = notify_notification_new (summary.c_str(), escaped, iconName);
    g_free (escaped);
    GError* error = nullptr;

    if (! notify_notification_show (notice, &error))
    {
        Logger::outputDebugString ("notification not shown: " + String::fromUTF8 (error != nullptr ? error->message : "?"));
        g_clear_error (&error);
    }

    g_object_unref (notice);
}
} // namespace

ZelvoRunAnnouncer::~ZelvoRunAnnouncer()
{
    releaseSender (exitWaitMs);
}

String ZelvoRunAnnouncer::summaryText (const ZelvoRunSummary& summary)
{
    return String (applicationName) + ": " + summary.getCountsText();
}

void ZelvoRunAnnouncer::runEnded (const ZelvoRunSummary& summary, double seconds)
{
    if (seconds <= minimumRunSeconds)
        return;

    const auto text = summaryText (summary);
    const auto folder = summary.getFolder().getFullPathName();
    Logger::writeToLog ("announcing: " + text + " in " + folder);

    releaseSender (0);
    senderDone = std::make_shared<WaitableEvent> (true);
    sender = std::thread ([text = text.toStdString(), folder = folder.toStdString(), done = senderDone]
    {
        send (text, folder);
        done->signal();
    });
}

void ZelvoRunAnnouncer::releaseSender (int waitMs)
{
    if (! sender.joinable())
        return;

    if (senderDone->wait (waitMs))
        sender.join();
    else
        sender.detach();
}
