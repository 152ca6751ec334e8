#pragma once

#include "sim_config.h"

#include <pugixml.hpp>

#include <string>
#include <vector>

namespace klpxi_sim {

class Board;

// The XML documents a board serves, and the element paths by which the XML
// parameters reach into them.
class Documents {
public:
    // Version 1 gives a 24-bit analog sample the offset of its word, version
    // 2 the offset of the sample itself.
    static std::string scanDescriptor(const Board& board, int version);
    static std::string boardProperties(const Board& board);
    // only: restrict to one channel, or null for the whole board.
    static std::string hardwareCheck(const Board& board, const ChannelConfig* only);
    static std::string offsetCompensation(const Board& board, const ChannelConfig* only);
    static void buildBaseEeprom(const BoardConfig& board, pugi::xml_document& doc);
    static void buildConEeprom(const BoardConfig& board, pugi::xml_document& doc);

    static std::string toText(const pugi::xml_node& node);
    // The element reached from the document element by element names, each
    // matched without regard to letter case; path[0] names the document
    // element itself. An empty node when there is none.
    static pugi::xml_node select(const pugi::xml_document& doc,
                                 const std::vector<std::string>& path);
    // An element without element children answers its text, any other the
    // element's XML.
    static std::string answer(const pugi::xml_node& element);
};

} // namespace klpxi_sim
