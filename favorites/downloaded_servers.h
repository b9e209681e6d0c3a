#pragma once
// The Duskrotor route: the lobby page names a GLB server list; it is downloaded, read, written as
// dsrdservers.xml and turned into local pages (dsrpage*.htm) in the client's folder.
#include <string>

namespace rp {

struct TDownloadedServers {
  std::string joinUrlPrefix;  // the join page address before the rid
  size_t servers = 0;
  std::string firstPage;      // the page to show: the folder + "dsrpage0.htm"
};

// directory: the client's folder, which holds dsrpage.xsl and receives dsrd.glb, dsrdservers.xml
// and the pages. Errors raise with the texts of the list reader and the page builder.
TDownloadedServers DownloadAndBuildServerPages(const std::string& lobbyUrl, const std::string& directory);

}  // namespace rp
