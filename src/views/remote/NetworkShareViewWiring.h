#pragma once

// The views of saved connections, joined to the rest of the program at start-up: the
// connection editor in every main window's sheets, the store's questions to the user
// (share passwords, busy volumes) and the confirmation of links from outside.
namespace NetworkShareViewWiring
{
void install();
} // namespace NetworkShareViewWiring
