/*
 * Takes one input from path to outcome. convert() turns away what is neither a folder nor a
 * regular file, then sends it by extension to walkArchive() or convertFile(). The latter settles
 * the target and any overwrite question first, prepares the output, and commits it in a last step
 * that runs here or is handed to finishLater. outcomeOf() translates the transcoder's result into
 * the job's outcome.
 */
#include "engine/run/ZelvoInputJob.h"

#include <sys/stat.h>

#include "engine/archive/ZelvoArchiveWalk.h"
#include "engine/files/ZelvoPaths.h"
#include "engine/files/ZelvoOutputFile.h"
#include "engine/run/ZelvoLog.h"

ZelvoInputJob::ZelvoInputJob (Context c) : context (std::move (c)) {}

bool ZelvoInputJob::acceptsInput (const File& file)
{
    return hasInputExtension (file) || file.isDirectory();
}

bool ZelvoInputJob::hasInputExtension (const File& file)
{
    // Tests the name alone, so a folder called "x.wav" passes as well; callers that care must
    // check the file type themselves.
    return file.hasFileExtension (".ogg;.zip;.wav;.flac");
}

bool ZelvoInputJob::isRegularFile (const File& file)
{
    struct stat info {};
    return ::stat (ZelvoPaths::native (file).c_str(), &info) == 0 && S_ISREG (info.st_mode);
}

// With format "ogg", /a/x.wav gives /a/x.ogg, while /a/x.flac gives /a/x.wav whatever the format.
// On false, `target` and `kind` are left untouched and must not be read.
bool ZelvoInputJob::targetFor (const File& source, const String& encodeFormat, File& target, StreamConversion& kind)
{
    if (source.hasFileExtension ("wav"))
    {
        target = ZelvoPaths::withExtension (source, encodeFormat);
        kind = StreamConversion::wavToTarget;
    }
    else if (source.hasFileExtension ("flac"))
    {
        target = ZelvoPaths::withExtension (source, "wav");
        kind = StreamConversion::flacToWav;
    }
    else if (source.hasFileExtension ("ogg"))
    {
        target = ZelvoPaths::withExtension (source, "wav");
        kind = StreamConversion::oggToWav;
    }
    else
    {
        return false;
    }

    return true;
}

ZelvoJobOutcome ZelvoInputJob::convert (const File& input)
{
    // Decided by name, so a folder called "x.zip" goes to walkArchive() and one called "x.wav" to
    // convertFile(), which skips it.
    const bool isArchive = input.hasFileExtension ("zip");
    ZelvoJobOutcome outcome;

    // Folders are told apart by convertFile and the archive walk.
    if (! ZelvoPaths::isDirectory (input) && ! isRegularFile (input))
        outcome = { ZelvoJobOutcome::skipped, input, {}, "not a regular file" };
    else if (isArchive)
        outcome = walkArchive (input);
    else
        outcome = convertFile (input);

    if (! context.thread.threadShouldExit())
        ZelvoLog::write ((isArchive ? "zip: " : "audio: ") + input.getFullPathName());

    return outcome;
}

ZelvoJobOutcome ZelvoInputJob::convertFile (const File& source)
{
    ZelvoLog::write ("converting");

    // On Linux a folder opens as an empty stream; it is no input.
    if (! ZelvoPaths::exists (source) || ZelvoPaths::isDirectory (source))
        return { ZelvoJobOutcome::skipped, source, {}, "not a file" };

    auto input = ZelvoPaths::openInput (source);

    if (input == nullptr)
        return { ZelvoJobOutcome::failed, source, {}, "can't open input file" };

    context.status.setItemName (source.getFullPathName());
    File target;
    StreamConversion kind;

    if (! targetFor (source, context.settings.getEncodeFormat(), target, kind))
        return { ZelvoJobOutcome::skipped, source, {}, "not a WAV, FLAC or Ogg file" };

    // Checked before the overwrite question, so that nobody is asked about a target that would be
    // refused anyway.
    if (ZelvoPaths::isDirectory (target))
        return { ZelvoJobOutcome::skipped, source, target, ZelvoOutputFile::folderHasTargetName };

    // Only a target the user agreed to replace is replaced: one that another
    // process makes meanwhile stays, as after the answer No.
    auto replace = ZelvoOutputFile::Replace::refused;

    if (ZelvoPaths::exists (target))
    {
        // Any answer other than yes keeps the target.
        if (context.questions.confirmOverwrite (target, context.thread) != ZelvoUserQuestions::yes)
            return ZelvoJobOutcome::keptExisting (source, target);

        replace = ZelvoOutputFile::Replace::allowed;
    }

    // Must come after the last question and before the long work. It is called untested, so the
    // context has to supply it: an empty std::function throws.
    context.questionsDone();
    // Opens a second stream on the source, so reading tags does not move the position of `input`.
    const ZelvoTranscoder::TagSource tags { [source] { return ZelvoPaths::openInput (source); },
                                            source.getFullPathName() };
    // Shared because the last step may run after this method has returned, and std::function may
    // copy it: all copies then refer to the one prepared output. For the same reason the lambda
    // captures by value.
    auto prepared = std::make_shared<ZelvoTranscoder::Prepared> (context.transcoder.prepareFile (*input, target, kind, tags));
    auto lastStep = [prepared, replace, source, target] { return outcomeOf (ZelvoTranscoder::commit (*prepared, replace), source, target); };

    // Without a prepared file there is nothing to put in place later, so the step runs here and
    // its real outcome is returned.
    if (prepared->file == nullptr || ! context.finishLater)
        return lastStep();

    context.finishLater (lastStep);
    return { ZelvoJobOutcome::converted, source, target, {} };
}

ZelvoJobOutcome ZelvoInputJob::outcomeOf (const ZelvoResult& result, const File& source, const File& target)
{
    // Tested ahead of the plain success below, which passes on no reason and would lose the text
    // about the tags.
    if (result.outcome == ZelvoResult::Outcome::completedTagsLeftOut)
        return { ZelvoJobOutcome::convertedTagsLeftOut, source, target, result.reason };

    if (result.isCompleted())
        return { ZelvoJobOutcome::converted, source, target, {} };

    if (result.outcome == ZelvoResult::Outcome::targetExists)
        return ZelvoJobOutcome::keptExisting (source, target);

    if (result.isFailed())
        return { ZelvoJobOutcome::failed, source, target, result.reason };

    // Whatever is left counts as a stop, and only here are `stoppedAt` and `keptPart` filled in.
    ZelvoJobOutcome stopped { ZelvoJobOutcome::stopped, source, target, result.reason };
    stopped.stoppedAt = result.part;
    stopped.keptPart = result.keptPart();
    return stopped;
}

ZelvoJobOutcome ZelvoInputJob::walkArchive (const File& archive)
{
    ZelvoLog::write ("zip2any()");
    // Neither questionsDone nor finishLater is passed on, so an archive's outcome is the value
    // returned here, not a placeholder.
    ZelvoArchiveWalk walk (context.thread, context.settings, context.questions, context.transcoder, context.status,
                          context.sideTasks);
    return walk.walk (archive);
}
