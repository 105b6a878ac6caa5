/*
 * Answers overwrite questions with the choice fixed at construction and passes warnings to a
 * callback.
 */
#include "app/convert/ConvertQuestions.h"

ConvertQuestions::ConvertQuestions (bool o, std::function<void (const String&)> w)
    : overwrite (o), warn (std::move (w))
{
}

ZelvoUserQuestions::Answer ConvertQuestions::confirmOverwrite (const File&, Thread&)
{
    return overwrite ? yes : no;
}

void ConvertQuestions::showWarning (const String& message, Thread&)
{
    // Calling an empty std::function would throw.
    if (warn)
        warn (message);
}
