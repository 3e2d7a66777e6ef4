/*
 * Keeps the audio device listing in a per-user file, one source, a tab and a name per line. Save
 * writes a temporary file and renames it over the table; load reads it back in order; resolve maps
 * each saved entry onto the current devices by source, so a saved index keeps naming the same
 * device.
 */
#include "AudioInputTable.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

std::string AudioInputTable::path()
{
    const char *dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir && *dir)
        return std::string(dir) + "/screenrecord-audio-inputs";
    // Without a runtime folder, the user id keeps each user's table apart.
    return "/tmp/screenrecord-audio-inputs-" + std::to_string(getuid());
}

void AudioInputTable::save(const std::vector<AudioInput> &listed)
{
    // Written whole under another name first: a run reading it meanwhile
    // sees the old listing or the new, never half of one.
    const std::string target = path();
    // The process id keeps two runs saving at once from sharing a temporary file.
    const std::string temporary = target + "." + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const AudioInput &input : listed)
            out << input.source << '\t' << input.name << '\n';
        if (!out.good()) {
            std::remove(temporary.c_str());
            // No table is left either way, so a later load returns false.
            std::remove(target.c_str());
            return;
        }
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        std::remove(target.c_str());
    }
}

bool AudioInputTable::load(std::vector<AudioInput> &listed)
{
    std::ifstream in(path());
    if (!in)
        return false;
    listed.clear();
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first tab: a name may hold tabs, a source may not.
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        // Source comes first on the line, so "src\tMic" loads as name "Mic" and source "src".
        listed.push_back({line.substr(tab + 1), line.substr(0, tab)});
    }
    return true;
}

std::vector<AudioInput> AudioInputTable::resolve(const std::vector<AudioInput> &listed,
                                                 const std::vector<AudioInput> &now)
{
    std::vector<AudioInput> out;
    for (const AudioInput &was : listed) {
        // Defaults to gone; an entry saved with an empty source never matches.
        AudioInput is{was.name, std::string()};
        for (const AudioInput &n : now) {
            if (!was.source.empty() && n.source == was.source) {
                is = n;
                break;
            }
        }
        // One output per saved entry, in saved order, so an index means the same position.
        out.push_back(is);
    }
    return out;
}
