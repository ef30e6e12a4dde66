// Runs CallWindowTilesBench.py (the measurement, beside its GStreamer reference) with this build's
// program and test peers. Arguments after the program's own are passed on (--seconds N,
// --participants 1,4, --sources 360,720).
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    setenv("ZD_EMCP_PEER", KEM_EMCP_PEER, 1);
    setenv("ZD_CONFERENCE_PEER", KEM_CONFERENCE_PEER, 1);
    setenv("ZD_PARTICIPANT_PEER", KEM_PARTICIPANT_PEER, 1);
    setenv("ZD_PORTAL_PEER", KEM_PORTAL_PEER, 1);
    std::vector<char*> args{const_cast<char*>(KEM_PYTHON), const_cast<char*>("-W"), const_cast<char*>("ignore"),
                            const_cast<char*>(KEM_BENCH_SCRIPT), const_cast<char*>(KEM_DESKTOP_PROGRAM)};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(KEM_PYTHON, args.data());
    std::perror("CallWindowTilesBench: cannot run " KEM_PYTHON);
    return 1;
}
