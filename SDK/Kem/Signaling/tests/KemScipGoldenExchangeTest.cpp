// SCIP exchanges checked byte for byte against documents written out by hand from the
// message definitions: the packet envelope, the commands document and the replies document
// as a SCIP stack puts them on the wire (compact, without namespace). A raw UDP socket in the
// test plays the peer of a real stack, so neither side of an exchange is judged by the
// stack's own reader or writer, and a misreading that both ends of the end-to-end tests
// share cannot pass here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "Os/testing/KemTestWait.h"
#include "tests/peers/scippeer/KemScipNode.h"

namespace
{

// A plain UDP socket on 127.0.0.1 at a free port.
class RawUdpPeer
{
public:
    ~RawUdpPeer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Open()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        return true;
    }
    uint16_t port() const { return port_; }
    bool SendTo(uint16_t port, const std::string& datagram)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               (ssize_t)datagram.size();
    }
    // The next datagram, or "" when none came within the test wait limit.
    std::string Receive()
    {
        std::string datagram;
        KemTestWaitUntil([&] {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 0) != 1)
                return false;
            std::vector<char> buffer(65536);
            const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
            if (n > 0)
                datagram.assign(buffer.data(), (size_t)n);
            return n > 0;
        });
        return datagram;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class KemScipGoldenExchange : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(node_.Start("UDP", "alice"));
        ASSERT_TRUE(peer_.Open());
        nodeUri_ = node_.uri();
        peerUri_ = "scip:peer@127.0.0.1:" + std::to_string(peer_.port()) + ";transport=UDP";
        peerKey_ = "scip:127.0.0.1:" + std::to_string(peer_.port()) + ";transport=UDP";
    }

    // The stack's URI toward every peer: its listener's, with the port the listener got.
    std::string nodeUri_;
    // The peer as it names itself, and as the stack names a peer it addresses first: by the
    // URI without the user part (its key for the peer).
    std::string peerUri_, peerKey_;
    KemScipNode node_;
    RawUdpPeer peer_;
};

// The stack sends an info command to dialog 1 of the peer from its dialog 5. A new remote
// numbers its requests from a random start: the number is the one value of the run. The
// peer's golden reply on that transaction reaches the request.
TEST_F(KemScipGoldenExchange, CommandOutAndReplyIn)
{
    const int key = node_.Send(peer_.port(), "d1", 5);
    ASSERT_GE(key, 0);
    const std::string datagram = peer_.Receive();
    std::smatch number;
    ASSERT_TRUE(std::regex_search(datagram, number, std::regex("<request transactionId=\"([1-9][0-9]*)\">")))
        << datagram;
    const std::string transaction = number[1];
    const std::string golden = "<packet srcUri=\"" + nodeUri_ + "\" dstUri=\"" + peerKey_ +
                               "\" version=\"2\">"
                               "<request transactionId=\"" +
                               transaction +
                               "\">"
                               "<commands version=\"1\"><from>" +
                               nodeUri_ +
                               "</from>"
                               "<command><dialogId><local>5</local><remote>1</remote></dialogId>"
                               "<info id=\"1\"><ct>ping</ct></info></command>"
                               "</commands>"
                               "</request></packet>";
    EXPECT_EQ(datagram, golden);

    // The peer answers under the URI it was addressed by.
    const std::string reply = "<packet srcUri=\"" + peerKey_ + "\" dstUri=\"" + nodeUri_ +
                              "\" version=\"2\">"
                              "<response transactionId=\"" +
                              transaction +
                              "\">"
                              "<replies version=\"1\"><from>" +
                              peerKey_ +
                              "</from>"
                              "<reply result=\"200\"><dialogId><local>5</local><remote>1</remote></dialogId></reply>"
                              "</replies>"
                              "</response></packet>";
    ASSERT_TRUE(peer_.SendTo(node_.port(), reply));
    const KemScipNode::Outcome o = node_.Wait(key);
    EXPECT_EQ(1, o.calls);
    EXPECT_TRUE(o.response);
    EXPECT_EQ(std::vector<int>{200}, o.results);
}

// The peer sends two commands in one document: one to the stack's dialog 1, one to a
// dialog the stack does not have. The stack answers both in order, the second 404 with the
// command's own dialog id, in one response of the same transaction.
TEST_F(KemScipGoldenExchange, CommandsInAndRepliesOut)
{
    const std::string commands = "<packet srcUri=\"" + peerUri_ + "\" dstUri=\"" + nodeUri_ +
                                 "\" version=\"2\">"
                                 "<request transactionId=\"9\">"
                                 "<commands version=\"1\"><from>" +
                                 peerUri_ +
                                 "</from>"
                                 "<command><dialogId><local>7</local><remote>1</remote></dialogId>"
                                 "<info id=\"2\"><ct>hello</ct></info></command>"
                                 "<command><dialogId><local>8</local><remote>99</remote></dialogId>"
                                 "<info id=\"3\"><ct>lost</ct></info></command>"
                                 "</commands>"
                                 "</request></packet>";
    ASSERT_TRUE(peer_.SendTo(node_.port(), commands));
    const std::string golden = "<packet srcUri=\"" + nodeUri_ + "\" dstUri=\"" + peerUri_ +
                               "\" version=\"2\">"
                               "<response transactionId=\"9\">"
                               "<replies version=\"1\"><from>" +
                               nodeUri_ +
                               "</from>"
                               "<reply result=\"200\"><dialogId><local>7</local><remote>1</remote></dialogId></reply>"
                               "<reply result=\"404\"><dialogId><local>8</local><remote>99</remote></dialogId></reply>"
                               "</replies>"
                               "</response></packet>";
    EXPECT_EQ(peer_.Receive(), golden);
    EXPECT_EQ(std::vector<uint32_t>{7}, node_.Handled());
}

} // namespace
