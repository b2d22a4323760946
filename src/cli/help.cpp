#include "help.h"

#include "arguments.h"
#include "options.h"
#include "selection.h"

namespace tazmel {
namespace {

constexpr const char* kDescription =
    "Writes, beside each of a map's five patch files in DIRECTORY, a copy named with \".wfg\"\n"
    "appended that holds every patch except those of the blocks that any rectangle touches\n"
    "(with --keep-only, only those). The inputs are only read.\n";

constexpr const char* kArguments =
    "  DIRECTORY        folder that holds the patch files\n"
    "  MAPID            map id, as it appears in the file names\n"
    "  STARTX STARTY ENDX ENDY\n"
    "                   two corners of a rectangle, in cells (or blocks, with --unit\n"
    "                   blocks), in either order, both included; a block is 8 x 8 cells\n"
    "                   and every block a rectangle touches is removed\n"
    "  SUFFIX           with --restore, the backups to put back: .bak or .bak.N\n";

constexpr const char* kNumbers =
    "An argument that reads as a number, such as -5, is never an option.\n";

constexpr const char* kExitStatus =
    "Exit status: 0 done, 1 a patch file could not be read, was inconsistent or could not\n"
    "be written, 2 the command line was wrong (this includes a regions file that cannot be\n"
    "read or holds a bad line, since it stands for arguments).\n";

std::string mapSizes() {
  std::string text = "Maps, in cells (x to the right, y downwards, from 0):\n";
  for (std::int32_t MapID = 0; MapID < kMapCount; ++MapID) {
    const block_st& map = blocks[MapID];
    text += "  " + std::to_string(MapID) + "  " + std::to_string(map.XBlock * kCellsPerBlock) +
            " x " + std::to_string(map.YBlock * kCellsPerBlock) + " cells (" +
            std::to_string(map.XBlock) + " x " + std::to_string(map.YBlock) + " blocks)\n";
  }
  return text;
}

}  // namespace

std::string helpText() {
  const std::string otherForms =
      std::string("  or:  ") +
      std::string(kRestoreUsageLine).substr(std::string("Usage: ").size()) +
      "\n  or:  " + std::string(kCheckUsageLine).substr(std::string("Usage: ").size());
  return std::string(kUsageLine) + '\n' + otherForms + '\n' + kDescription + '\n' + kArguments +
         '\n' + mapSizes() + "\nOptions:\n" + optionsHelp() + '\n' + kNumbers + '\n' + kExitStatus;
}

std::string firstStepsGuide() {
  return "tazmel cuts patches out of a tiled map: beside each of a map's five patch files it\n"
         "writes a copy without the patches of the blocks that rectangles of cells touch.\n"
         "\n"
         "It runs from a command line. In cmd.exe, from the folder of tazmel.exe:\n"
         "  tazmel --dry-run --picture \"%USERPROFILE%\\Desktop\\map.html\" \"D:\\maps\" 2\n"
         "  tazmel -v \"D:\\maps\" 2 0 0 799 399\n"
         "In PowerShell:\n"
         "  .\\tazmel --dry-run --picture \"$HOME\\Desktop\\map.html\" \"D:\\maps\" 2\n"
         "  .\\tazmel -v \"D:\\maps\" 2 0 0 799 399\n"
         "The first command changes nothing: it draws where the patches of map 2 lie. The second\n"
         "writes the copies without the blocks of cells (0, 0) to (799, 399). 'tazmel --help'\n"
         "lists every option; tazmel.txt, beside tazmel.exe, is the manual.\n"
         "\n"
         "Without a command line: open tazmel.html, beside tazmel.exe, in a browser, which cuts\n"
         "as tazmel does; or drop a folder of maps on tazmel.exe to see its maps.\n"
         "\n";
}

}  // namespace tazmel
