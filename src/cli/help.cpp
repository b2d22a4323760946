/*
 * Builds the --help text and a short guide for people new to the command line, both returned as
 * strings. helpText joins fixed paragraphs with parts made at each call: usage forms from the
 * constants in arguments.h, map sizes from the blocks table, options from the option table. Those
 * parts follow their sources, while the fixed paragraphs have to be kept in step by hand.
 */
#include "help.h"

#include "arguments.h"
#include "options.h"
#include "selection.h"

namespace tazmel {
namespace {

constexpr const char* kDescription =
    "Writes, beside each of a map's five patch files in DIRECTORY, a copy named with\n"
    "\".wfg\" appended that holds every patch except those of the blocks that any\n"
    "rectangle touches (with --keep-only, only those). The inputs are only read.\n";

// Descriptions begin after 19 characters, so a continuation line needs 19 spaces to line up.
constexpr const char* kArguments =
    "  DIRECTORY        folder that holds the patch files\n"
    "  MAPID            map id, as it appears in the file names\n"
    "  STARTX STARTY ENDX ENDY\n"
    "                   two corners of a rectangle, in cells (or blocks, with\n"
    "                   --unit blocks), in either order, both included; a block\n"
    "                   is 8 x 8 cells and every block a rectangle touches is\n"
    "                   removed\n"
    "  SUFFIX           with --restore, the backups to put back: .bak or .bak.N\n";

constexpr const char* kNumbers =
    "An argument that reads as a number, such as -5, is never an option.\n";

// The numbers are the values of ExitStatus in error.h, so a change there has to be repeated here.
constexpr const char* kExitStatus =
    "Exit status: 0 done, 1 a patch file could not be read, was inconsistent or\n"
    "could not be written, 2 the command line was wrong (this includes a regions\n"
    "file that cannot be read or holds a bad line, since it stands for arguments).\n";

// Cell counts are block counts times kCellsPerBlock: at 8 cells a block, 100 x 50 blocks read as
// 800 x 400 cells.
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

// The usage line in two, the repeated rectangle under the first, as one line does not fit.
std::string usageLines() {
  const std::string line(kUsageLine);
  // Searching from the end finds the repeated rectangle, where a search from the front would stop
  // at [OPTION]. The 94 characters become lines of 65 and 54, the second indented by 26 spaces to
  // stand under DIRECTORY.
  const std::size_t repeated = line.rfind(" [");
  return line.substr(0, repeated) + '\n' + std::string(line.find("DIRECTORY"), ' ') +
         line.substr(repeated + 1);
}

}  // namespace

std::string helpText() {
  // The "or:" prefix has the 7 characters of the "Usage: " it replaces, so all forms start in one
  // column.
  const std::string otherForms =
      std::string("  or:  ") +
      std::string(kRestoreUsageLine).substr(std::string("Usage: ").size()) +
      "\n  or:  " + std::string(kCheckUsageLine).substr(std::string("Usage: ").size());
  // The paragraphs end in their own newline, so the one added after them leaves a blank line;
  // usageLines and otherForms have none, and theirs only ends the line.
  return usageLines() + '\n' + otherForms + '\n' + kDescription + '\n' + kArguments + '\n' +
         mapSizes() + "\nOptions:\n" + optionsHelp() + '\n' + kNumbers + '\n' + kExitStatus;
}

std::string firstStepsGuide() {
  return "tazmel cuts patches out of a tiled map: beside each of a map's five patch\n"
         "files it writes a copy without the patches of the blocks that rectangles of\n"
         "cells touch.\n"
         "\n"
         "It runs from a command line. In cmd.exe, from the folder of tazmel.exe:\n"
         "  tazmel --dry-run --picture \"%USERPROFILE%\\Desktop\\map.html\" \"D:\\maps\" 2\n"
         "  tazmel -v \"D:\\maps\" 2 0 0 799 399\n"
         "In PowerShell:\n"
         "  .\\tazmel --dry-run --picture \"$HOME\\Desktop\\map.html\" \"D:\\maps\" 2\n"
         "  .\\tazmel -v \"D:\\maps\" 2 0 0 799 399\n"
         "The first command changes nothing: it draws where the patches of map 2 lie.\n"
         "The second writes the copies without the blocks of cells (0, 0) to\n"
         "(799, 399). 'tazmel --help' lists every option; tazmel.txt, beside\n"
         "tazmel.exe, is the manual.\n"
         "\n"
         "Without a command line: open tazmel.html, beside tazmel.exe, in a browser,\n"
         "which cuts as tazmel does; or drop a folder of maps on tazmel.exe to see its\n"
         "maps.\n"
         "\n";
}

}  // namespace tazmel
