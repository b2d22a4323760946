# Read by ctest after the discovered tests. These tests pause a run for a moment and change its
# folder meanwhile; other tests beside them on a busy machine could let the moment pass first,
# so they run alone, while the rest may run side by side (ctest -j).
set(tazmel_alone_tests
  Replacement.FolderSwitchedDuringTheRunIsNotTouched
  Replacement.InputRewrittenDuringTheRunIsRefused
  InPlace.ABackupNameTakenDuringTheRunStopsItWithNothingReplaced
  InPlace.ABackupReplacedDuringTheSwitchIsKeptAndTheOriginalGetsTheNextName
  Restore.AFileMovedToABackupNameAsItGoesIsKept
  OtherBuilds.UnderNodeAJournalPutThereMeanwhileIsNotReplaced
  FolderLock.RunsOfEveryBuildInOneFolderTakeTurnsAndKeepEveryOriginal
  FolderLock.ANodeRunWaitsWhileALinuxRunHoldsTheFolderAndSaysWhich
  FolderLock.AStaleLockClearedLateGivesBackTheLiveLockTakenMeanwhile
  FolderLock.ARunThatMayNotWriteStillWaitsForOneThatHoldsTheFolder
)
foreach(name IN LISTS tazmel_alone_tests)
  list(FIND tazmel_tests_TESTS "${name}" found)
  if(found EQUAL -1)
    message(WARNING "run_alone.cmake: no test named ${name}")
  else()
    set_tests_properties("${name}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
