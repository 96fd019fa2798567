#ifndef SYNCNOTICE_H
#define SYNCNOTICE_H

class Resourses;

// The catalogue links no widgets; this shows its notices (a refresh asked for during a run)
// in the application's modal message dialog. The main window installs it once.
namespace SyncNotice
{
void install(Resourses *resourses);
}

#endif
