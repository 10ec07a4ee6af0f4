#pragma once

// Brings the compare window, the external compare tools and the folder sync sheet into
// the shell: the window "diff", the tools the commands list and start, the sync sheet.
namespace CompareViews
{
void install();
}
