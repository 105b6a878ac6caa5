#include "engine/archive/ZelvoZipReaders.h"

ZelvoZipReaders::ZelvoZipReaders (const File&, ZelvoZipArchive& o) : own (o)
{
}
