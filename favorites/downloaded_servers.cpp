/*
 * Runs the downloaded-list route in one blocking call. It fetches the lobby's GLB file into the
 * folder, reads it back and writes it out as XML. It then builds the pages from that XML and
 * reports the join prefix, the server count and the first page's path.
 */
#include "favorites/downloaded_servers.h"

#include "platform/paths.h"
#include "shared/unitGridmoorGLB.h"
#include "shared/unitZarn2PageBuilder.h"

namespace rp {

TDownloadedServers DownloadAndBuildServerPages(const std::string& lobbyUrl, const std::string& directory) {
  const std::string dir = platform::IncludeTrailingDelimiter(directory);
  TDownloadedServers result;
  result.joinUrlPrefix = DownloadServerList(lobbyUrl, dir + kDownloadedGlbFile);
  TGlbReader reader(dir + kDownloadedGlbFile);
  reader.ShiftGroups();
  reader.WriteXml(dir + kDownloadedServersFile);
  BuildGlbPages(dir, kDownloadedServersFile, result.joinUrlPrefix, kGlbStylesheetName);
  result.servers = reader.Servers().Items().size();
  result.firstPage = dir + "dsrpage0.htm";
  return result;
}

}  // namespace rp
