#include "engine/archive/ZelvoEntryTask.h"

#include "engine/run/ZelvoLog.h"

ZelvoEntryTask::ZelvoEntryTask (Work w) : work (std::move (w)) {}

void ZelvoEntryTask::run (ZelvoTranscoder& transcoder, Thread& thread)
{
    try
    {
        written = cancelled ? ZelvoResult::stopped() : writeAndPrepare (transcoder, thread);
    }
    catch (const std::exception& e)
    {
        written = ZelvoResult::failed (String ("an error ended the conversion: ") + e.what());
    }
    catch (...)
    {
        written = ZelvoResult::failed ("an error ended the conversion");
    }

    done = true;
}

ZelvoResult ZelvoEntryTask::writeAndPrepare (ZelvoTranscoder& transcoder, Thread& thread)
{
    auto in = work.archive->openEntry (work.entry);

    if (in == nullptr)
        return ZelvoResult::failed ("can't read the entry");

    const auto result = write (*in, transcoder, thread);

    if (result.outcome == ZelvoResult::Outcome::targetExists)
        return result;

    // Only what this entry wrote is packed, never an older file in its place.
    if (work.spillFolder != File() && (result.isCompleted() || result.keptPart()))
    {
        ZipWriterResult compressed = ZW_OK;
        prepared = ZelvoOutputArchive::prepare (getTarget(), work.spillFolder, [&thread] { return thread.threadShouldExit(); },
                                                compressed);
        packing = compressed;
    }

    in.reset();
    ZelvoLog::write ("end one loop run");
    return result;
}

ZelvoResult ZelvoEntryTask::write (ZelvoZipEntryStream& in, ZelvoTranscoder& transcoder, Thread& thread)
{
    ZelvoEntryCheck checked (in, work.entry.crc, work.entry.uncompressedSize, [&in] { return in.getFailure(); });
    const auto result = copyOrConvert (checked, transcoder, thread);

    // Where our own decoder gave up, its reason tells more than the short data it left.
    if (const auto why = in.getFailure(); result.isFailed() && why.isNotEmpty())
        return ZelvoResult::failed (why);

    return result;
}

ZelvoResult ZelvoEntryTask::copyOrConvert (ZelvoEntryCheck& checked, ZelvoTranscoder& transcoder, Thread& thread)
{
    const auto& entry = work.entry;
    const auto& placement = work.placement;
    const auto damage = [&checked] { return checked.damage(); };

    if (! ZelvoExtractionFolder::isAudio (placement.kind))
        return ZelvoExtractionFolder::copy (checked, placement.target, work.replace, entry.uncompressedSize, damage,
                                            [&thread] { return thread.threadShouldExit(); }, work.folderSyncs);

    ZelvoLog::write ("convert: " + entry.name);
    // The entry's tags are read through a stream of its own, opened again.
    const ZelvoTranscoder::TagSource tags { [this] { return work.archive->openEntry (work.entry); }, entry.name };
    const auto converted = transcoder.convertStream (checked, placement.target, ZelvoExtractionFolder::conversionFor (placement.kind),
                                                     work.replace, tags, damage, work.folderSyncs);

    // A decoder fails on the cut at the declared size before the check is asked.
    if (converted.isFailed() && checked.holdsMoreThanDeclared())
        return ZelvoResult::failed (checked.damage());

    return converted;
}
