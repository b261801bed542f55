/*
 * Turns the time markers of a recipe animation into named poses and stills, and answers name and
 * time queries about them. Init builds: it derives an alias from each marker text, pairs begin and
 * end markers into clips, can drop poses outside "Complete", and splices sub poses into the poses
 * that name them. The queries then go through name maps made on first use, which Init resets so
 * that they match its lists. A clip's SubSpan is in recipe milliseconds and its TimeSpan in
 * milliseconds of its own sequence. Sums are made in int64 and checked before they are stored as
 * int32.
 */
#include "animation/RenderAnimation.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/core/Log.h"
#include "platform/io/TextCase.h"

namespace {

using vela::EqualsIgnoringCase;
using vela::FindIgnoringAsciiCase;
using vela::IgnoringCaseKey;
using vela::StartsWithIgnoringCase;
using RTimeSpan = kilnworks::recipe::datatypes::RTimeSpan;

constexpr std::string_view kAspectPlaceholder = "{aspect}";
// Matched with exact case against the alias, unlike the name after it, which GetPose looks up
// ignoring case.
constexpr std::string_view kSubPosePrefix = "Sub_";
constexpr std::string_view kPopoutVideoPrefix = "Begin_PopoutVideo";

// Callers add or subtract in int64 first and ask here afterwards; a sum made in int32 would
// already have overflowed. 2,000,000,000 + 500,000,000 is refused, as it is above 2,147,483,647.
bool FitsInt32(std::int64_t in_value) {
    return in_value >= std::numeric_limits<std::int32_t>::min() &&
           in_value <= std::numeric_limits<std::int32_t>::max();
}


// Length in bytes of the UTF-8 sequence that starts with in_lead (1 for a stray byte).
std::size_t Utf8SequenceLength(unsigned char in_lead) {
    // Lead bytes above 0xF4 begin no valid UTF-8 sequence; they fall through to the next test,
    // which gives them 1.
    if (in_lead >= 0xF0 && in_lead <= 0xF4) return 4;
    if (in_lead >= 0xE0) return in_lead <= 0xEF ? 3 : 1;
    // 0xC0 and 0xC1 could only begin overlong forms and 0x80 to 0xBF are continuation bytes, so
    // all of these count as a single stray byte.
    if (in_lead >= 0xC2) return 2;
    return 1;
}

// The view points into the given optional, so that must outlive it. A missing name reads as empty
// text, which lets the log calls use it without a check.
std::string_view NameOf(const std::optional<std::string>& in_name) {
    return in_name ? std::string_view(*in_name) : std::string_view();
}

}  // namespace

// The result becomes part of marker names, in ComputeAlias and in the aspect span queries, so
// these words must match the texts that recipes use. A side of zero or less gives "invalid" before
// the sides are compared.
std::string RenderAnimation::MarkerParameters::AspectId() const {
    if (resolutionX <= 0 || resolutionY <= 0) return "invalid";
    if (resolutionY < resolutionX) return "landscape";
    if (resolutionX < resolutionY) return "portrait";
    return "square";
}

// Fills in the aspect and resolves the tags of one marker text. With 1920 x 1080,
// "PoseBegin_EnterVideo{aspect}" becomes "PoseBegin_EnterVideolandscape", the form that the aspect
// span queries ask for. out_dropped tells a marker switched off by a tag apart from one whose
// alias merely came out empty.
std::string RenderAnimation::ComputeAlias(const std::string& in_text, const MarkerParameters& in_parameters,
                                          bool& out_dropped) {
    out_dropped = false;
    std::string alias = in_text;
    const std::string aspect = in_parameters.AspectId();
    // The search goes on behind the inserted word, so replaced text is not looked at again. The
    // placeholder is matched with exact case, the tags below are not.
    for (std::size_t pos = alias.find(kAspectPlaceholder); pos != std::string::npos;
         pos = alias.find(kAspectPlaceholder, pos + aspect.size())) {
        alias.replace(pos, kAspectPlaceholder.size(), aspect);
    }
    for (const auto& tag : in_parameters.Tags()) {
        const std::string bracketed = fmt::format("[{}]", tag.name);
        const std::size_t pos = FindIgnoringAsciiCase(alias, bracketed);
        if (pos == std::string::npos) continue;
        // One tag that is off discards the whole marker, whatever the other tags say. A tag that
        // is on only has its first bracketed occurrence cut out, and brackets that match no tag
        // stay in the alias.
        if (!tag.value) {
            out_dropped = true;
            return {};
        }
        alias.erase(pos, bracketed.size());
    }
    return alias;
}

namespace {
// A slot holds the name's hash in its high half and the list place + 1 in its low half (0:
// empty), so that probing and growing compare hashes without touching the sequences.
constexpr std::uint64_t Slot(std::uint32_t in_hash, std::size_t in_place) {
    // The + 1 keeps a used slot from ever being 0: hash 0 at place 0 would otherwise look empty.
    // Hash 5 at place 0 gives 0x0000000500000001.
    return (static_cast<std::uint64_t>(in_hash) << 32) | static_cast<std::uint64_t>(in_place + 1);
}
// Only 32 bits of the hash are kept, so equal values don't prove equal names; Find compares the
// text as well.
std::uint32_t NameHash(std::string_view in_name) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(in_name));
}
}  // namespace

// Open addressing with linear probing: starts at the slot given by the low hash bits and walks on,
// wrapping at the end, until the name or an empty slot turns up. The match is exact, case
// included, while the later queries by name ignore case.
RenderAnimation::SequencePtr RenderAnimation::SequencesByName::Find(std::string_view in_name) const {
    if (m_slots.empty()) return nullptr;
    const std::uint32_t hash = NameHash(in_name);
    const std::size_t mask = m_slots.size() - 1;
    // The loop has no bound of its own. It ends because AddLast keeps at least half of the slots
    // empty.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = m_slots[i];
        if (slot == 0) return nullptr;
        if (static_cast<std::uint32_t>(slot >> 32) != hash) continue;
        // Takes back the + 1 that Slot added to the place.
        const SequencePtr& sequence = m_list[static_cast<std::uint32_t>(slot) - 1];
        if (sequence->Name && *sequence->Name == in_name) return sequence;
    }
}

// Enters the sequence that was just appended to the list, so it has to be called right after the
// push_back, once per new name. The sequence must have a name, which is read without a check.
void RenderAnimation::SequencesByName::AddLast() {
    // Grows before the table would be more than half full: with 64 slots the 33rd name asks for 66
    // and doubles the table to 128. The very first name finds no slots and makes the initial 64.
    if ((m_count + 1) * 2 > m_slots.size()) {
        // Twice the size, every slot placed again by its kept hash.
        std::vector<std::uint64_t> old = std::move(m_slots);
        // Sizes run 64, 128, 256 and so on. They must stay powers of two, since size - 1 serves as
        // the bit mask for the probe.
        m_slots.assign(std::max<std::size_t>(64, old.size() * 2), 0);
        const std::size_t mask = m_slots.size() - 1;
        for (const std::uint64_t slot : old) {
            if (!slot) continue;
            std::size_t i = static_cast<std::uint32_t>(slot >> 32) & mask;
            while (m_slots[i]) i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }
    const std::uint32_t hash = NameHash(*m_list.back()->Name);
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = hash & mask;
    while (m_slots[i]) i = (i + 1) & mask;
    m_slots[i] = Slot(hash, m_list.size() - 1);
    ++m_count;
}

// Serves one run of parsing in Init. It refers to the marker list and its index keys are views of
// the marker texts, so neither may change while the lookup lives. Init sets start before each
// parse, which spares TryParseSequence the search for the marker's own place.
struct RenderAnimation::MarkerLookup {
    explicit MarkerLookup(const std::vector<MarkerPtr>& in_markers) : markers(in_markers) {}

    // The first place at or after in_from whose marker has that text, or npos. An end marker
    // usually follows its start closely: a short scan finds it; past that, an index of the
    // places of each text (made once, when first needed) answers without scanning.
    std::size_t FindText(std::string_view in_text, std::size_t in_from) {
        constexpr std::size_t kScan = 64;
        const std::size_t scanEnd = std::min(markers.size(), in_from + kScan);
        for (std::size_t i = in_from; i < scanEnd; ++i)
            if (markers[i] && markers[i]->Value && *markers[i]->Value == in_text) return i;
        // The scan reached the end of the list, so there is nothing left to find and no index
        // needs to be made.
        if (scanEnd == markers.size()) return std::string::npos;
        if (!indexed) Index();
        const auto it = byText.find(in_text);
        if (it == byText.end()) return std::string::npos;
        const auto first = places.begin() + static_cast<std::ptrdiff_t>(it->second.first);
        const auto last = first + static_cast<std::ptrdiff_t>(it->second.second);
        // The places before scanEnd that matter have been scanned already. With in_from 10 the
        // scan covers 10 to 73, and the first indexed place of 74 or more is the answer.
        const auto at = std::lower_bound(first, last, scanEnd);
        return at == last ? std::string::npos : *at;
    }

    const std::vector<MarkerPtr>& markers;
    std::size_t start = 0;  // the place of the marker being parsed

private:
    // Groups the places by text in three passes: count each text, give each a stretch of the
    // shared array, then fill the stretches in list order, which leaves them ascending as
    // lower_bound needs. For the texts A, B, A the counts are 2 and 1; if A comes first in the map
    // it gets offset 0 and B offset 2, and places becomes 0, 2, 1.
    void Index() {
        indexed = true;
        byText.reserve(markers.size());
        for (const MarkerPtr& marker : markers)
            if (marker && marker->Value) ++byText[*marker->Value].second;
        std::size_t next = 0;
        for (auto& [text, stretch] : byText) {
            stretch.first = next;
            next += stretch.second;
            // The count has served its purpose and starts again from 0 as the fill position; once
            // the last pass is done it equals the count again.
            stretch.second = 0;
        }
        places.resize(next);
        for (std::size_t i = 0; i < markers.size(); ++i) {
            if (!markers[i] || !markers[i]->Value) continue;
            // The text was entered in the first pass under the same conditions, so find can't
            // miss.
            auto& stretch = byText.find(*markers[i]->Value)->second;
            places[stretch.first + stretch.second++] = i;
        }
    }

    bool indexed = false;
    // The places of each text, ascending: byText gives the stretch of places.
    std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> byText;
    std::vector<std::size_t> places;
};

// The order of steps matters: aliases first, then sequences parsed from them, then the sub pose
// graph from the unspliced poses, and the splicing last. Each step reads what the one before it
// left.
void RenderAnimation::Init(std::shared_ptr<RecipeAnimation> in_recipeAnim,
                           const std::optional<MarkerParameters>& in_markerParameters) {
    // A null animation keeps the current one, so the same recipe can be set up again with other
    // marker parameters.
    if (in_recipeAnim) m_anim = std::move(in_recipeAnim);
    m_names.reset();
    m_markerAliases.clear();
    if (!m_anim || !m_anim->markers || m_anim->markers->empty()) return;

    // Grows in step with m_markerAliases, so entry a of both belongs to the same marker. Dropped
    // and empty aliases are in neither, which is why an alias's index can't stand in for the
    // marker's place.
    std::vector<std::size_t> aliasPlaces;  // each alias's marker's place in the list
    m_markerAliases.reserve(m_anim->markers->size());
    aliasPlaces.reserve(m_anim->markers->size());
    for (std::size_t place = 0; place < m_anim->markers->size(); ++place) {
        const MarkerPtr& marker = (*m_anim->markers)[place];
        if (!marker || !marker->Value) continue;
        std::string alias = *marker->Value;
        // Placeholders start with '{' and tags with '[': a text with neither is its own alias.
        if (in_markerParameters && alias.find_first_of("{[") != std::string::npos) {
            bool dropped = false;
            alias = ComputeAlias(alias, *in_markerParameters, dropped);
            if (dropped) continue;
        }
        if (!alias.empty()) {
            m_markerAliases.emplace_back(marker, std::move(alias));
            aliasPlaces.push_back(place);
        }
    }

    m_animatedPoses.clear();
    m_stills.clear();
    m_subPoseMarkers.clear();
    {
        // A marker read from a recipe is one object at one place: its alias knows the place.
        MarkerLookup lookup(*m_anim->markers);
        SequencesByName poses(m_animatedPoses);
        SequencesByName stills(m_stills);
        for (std::size_t a = 0; a < m_markerAliases.size(); ++a) {
            const auto& [marker, alias] = m_markerAliases[a];
            lookup.start = aliasPlaces[a];
            SequencePtr found;
            // The two prefixes exclude each other, so a marker that fails as a pose isn't taken
            // for a still. Markers of other kinds, end markers among them, fail both attempts
            // without a log entry.
            if (!TryParseSequence(*m_anim, marker, alias, "Pose", found, m_animatedPoses, &lookup, &poses))
                TryParseSequence(*m_anim, marker, alias, "Still", found, m_stills, &lookup, &stills);
        }
    }
    // Keeps indexes into m_markerAliases, in marker order, so the splicing code needn't test all
    // aliases for each pose.
    for (std::size_t i = 0; i < m_markerAliases.size(); ++i)
        if (m_markerAliases[i].second.starts_with(kSubPosePrefix)) m_subPoseMarkers.push_back(i);

    // One name: a scan, rather than the name index that only later queries need.
    SequencePtr complete;
    // Poses go before stills: a pose called "Complete" wins over a still of that name.
    for (const auto* list : {&m_animatedPoses, &m_stills}) {
        for (const SequencePtr& sequence : *list) {
            if (sequence && sequence->Name && EqualsIgnoringCase(std::string_view(*sequence->Name), "Complete")) {
                complete = sequence;
                break;
            }
        }
        if (complete) break;
    }
    const bool exclude = in_markerParameters && complete && in_markerParameters->excludePosesOutsideComplete;
    // Has to come before the splice loop. Spliced clips bring foreign stretches into a pose, and
    // the graph must hold only what each pose names itself.
    const auto subPoseGraph = BuildSubPoseGraph();
    std::vector<bool> remove(m_animatedPoses.size(), false);
    for (std::size_t i = 0; i < m_animatedPoses.size(); ++i) {
        const SequencePtr& pose = m_animatedPoses[i];
        // Both comparisons are strict: with "Complete" ending at 9000 ms, a pose that starts at
        // 9000 stays and one that starts at 9001 goes.
        if (exclude && (pose->GetStartSubSpanTime() > complete->GetEndSubSpanTime() ||
                        pose->GetEndSubSpanTime() < complete->GetStartSubSpanTime())) {
            // Only marked here, because the graph is indexed by a pose's place and an erase would
            // shift the places. An excluded pose receives no splices, but GetPose still finds it
            // during this loop, so it can be injected into another pose.
            remove[i] = true;
            continue;
        }
        SpliceSubPoses(pose, subPoseGraph);
    }
    std::vector<SequencePtr> kept;
    kept.reserve(m_animatedPoses.size());
    for (std::size_t i = 0; i < m_animatedPoses.size(); ++i)
        if (!remove[i]) kept.push_back(m_animatedPoses[i]);
    // The name map was filled during the splicing and still holds the removed poses, so it must
    // go. If none was removed it stays valid, as splicing changes the pose objects in place.
    if (kept.size() != m_animatedPoses.size()) m_names.reset();
    m_animatedPoses = std::move(kept);
}

// Each map is made when first asked for.
struct RenderAnimation::NameIndex {
    template <class V>
    using Map = std::unordered_map<std::string, V>;
    // All four maps use IgnoringCaseKey of the name as key and keep the first entry in list order
    // when two names differ only in case.
    std::optional<Map<MarkerPtr>> aliases;
    std::optional<Map<MarkerPtr>> markers;
    std::optional<Map<SequencePtr>> poses;
    std::optional<Map<SequencePtr>> stills;
};

RenderAnimation::NameIndex& RenderAnimation::Names() const {
    if (!m_names) m_names = std::make_shared<NameIndex>();
    return *m_names;
}

// The pointer leads into the map and is good until Init resets the maps. GetPose and GetStill
// therefore hand out a copy of the shared pointer.
const RenderAnimation::SequencePtr* RenderAnimation::FindSequence(bool in_pose, std::string_view in_name) const {
    auto& map = in_pose ? Names().poses : Names().stills;
    if (!map) {
        map.emplace();
        const auto& list = in_pose ? m_animatedPoses : m_stills;
        map->reserve(list.size());
        for (const auto& sequence : list)
            if (sequence && sequence->Name) map->emplace(IgnoringCaseKey(*sequence->Name), sequence);
    }
    const auto it = map->find(IgnoringCaseKey(in_name));
    return it == map->end() ? nullptr : &it->second;
}

// Compares by object, not by name. The result is also the pose's row in the sub pose graph; -1
// means that the sequence is not in the pose list.
std::ptrdiff_t RenderAnimation::PoseIndex(const RSequence* in_pose) const {
    for (std::size_t i = 0; i < m_animatedPoses.size(); ++i)
        if (m_animatedPoses[i].get() == in_pose) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// Which poses each pose names through "Sub_" markers inside its own stretches, before any
// splice. A spliced pose brings only stretches of poses it reaches here, so this graph is
// enough to tell whether a splice would lead back to the receiving pose.
std::vector<std::vector<const RenderAnimation::RSequence*>> RenderAnimation::BuildSubPoseGraph() const {
    std::vector<std::vector<const RSequence*>> graph(m_animatedPoses.size());
    for (std::size_t i = 0; i < m_animatedPoses.size(); ++i) {
        for (const std::size_t m : m_subPoseMarkers) {
            const auto& [marker, alias] = m_markerAliases[m];
            // A negative relative time means that the marker lies in none of the pose's stretches.
            if (m_animatedPoses[i]->GetRelativeTime(marker->TimeMs) < 0) continue;
            // Unknown names are left out silently; SpliceSubPoses logs them when it meets the same
            // marker.
            if (SequencePtr target = GetPose(std::string_view(alias).substr(kSubPosePrefix.size())))
                graph[i].push_back(target.get());
        }
    }
    return graph;
}

// Depth-first walk over the graph with a stack of its own. It returns true at once when both are
// the same pose, so a pose that names itself is refused as well.
bool RenderAnimation::LeadsBackTo(const RSequence* in_from, const RSequence* in_target,
                                  const std::vector<std::vector<const RSequence*>>& in_subPoseGraph) const {
    std::vector<bool> seen(m_animatedPoses.size(), false);
    std::vector<const RSequence*> stack{in_from};
    while (!stack.empty()) {
        const RSequence* current = stack.back();
        stack.pop_back();
        if (current == in_target) return true;
        const std::ptrdiff_t index = PoseIndex(current);
        // Without the seen marks, a cycle among other poses that doesn't include the target would
        // keep the walk going forever.
        if (index < 0 || seen[static_cast<std::size_t>(index)]) continue;
        seen[static_cast<std::size_t>(index)] = true;
        for (const RSequence* next : in_subPoseGraph[static_cast<std::size_t>(index)]) stack.push_back(next);
    }
    return false;
}

// Works in rounds: collect the sub pose markers inside the pose, splice them in order of time,
// then look again, because the copied clips bring new stretches in which further markers may lie.
// It stops after a round that splices nothing.
void RenderAnimation::SpliceSubPoses(const SequencePtr& in_pose,
                                     const std::vector<std::vector<const RSequence*>>& in_subPoseGraph) {
    std::unordered_set<const AnimMarker*> processed;
    for (;;) {
        std::vector<SubPose> collected;
        for (const std::size_t m : m_subPoseMarkers) {
            const auto& [marker, alias] = m_markerAliases[m];
            const std::int32_t relative = in_pose->GetRelativeTime(marker->TimeMs);
            if (relative < 0) continue;
            // A marker is taken up at most once per pose, even if its name is unknown or its
            // splice is refused. This ends the rounds, as the markers are finite, and keeps an
            // error from being logged again in each one.
            if (!processed.insert(marker.get()).second) continue;
            const std::string_view poseName = std::string_view(alias).substr(kSubPosePrefix.size());
            SequencePtr subPose = GetPose(poseName);
            if (!subPose) {
                vela::Debug::LogErrorFormat("Invalid sub pose name [{0}] from marker at time [{1}ms]", poseName,
                                            marker->TimeMs);
                continue;
            }
            if (LeadsBackTo(subPose.get(), in_pose.get(), in_subPoseGraph)) {
                vela::Debug::LogErrorFormat(
                    "Sub pose '{0}' from marker at time [{1}ms] leads back to pose '{2}'; not spliced",
                    NameOf(subPose->Name), marker->TimeMs, NameOf(in_pose->Name));
                continue;
            }
            collected.push_back({std::move(subPose), relative});
        }
        // Stable: two sub poses at the same time are spliced in marker order.
        std::stable_sort(collected.begin(), collected.end(), SubPoseComparer{});

        // The relative times were taken before this round's splices, so each must move by what has
        // been inserted ahead of it. With sub poses at 500 and 800 and a first one of 200 ms, the
        // second is cut in at 1000. A refused splice adds nothing.
        std::int64_t shift = 0;
        bool spliced = false;
        for (const SubPose& subPose : collected) {
            if (subPose.poseToInject->Clips.empty()) continue;
            std::int64_t inserted = 0;
            if (SpliceOne(*in_pose, subPose, shift, inserted)) {
                shift += inserted;
                spliced = true;
            }
        }
        if (!spliced) return;
    }
}

// Cuts the clip that holds the cut point (the last one holding it, which for sub poses in the
// pose's last clip is that last clip), puts copies of the sub pose's clips after its head and
// its rest after them, and moves the clips that followed it later by the inserted length.
bool RenderAnimation::SpliceOne(RSequence& inout_pose, const SubPose& in_subPose, std::int64_t in_shift,
                                std::int64_t& out_insertedLength) {
    // Set before any refusal, so the caller reads 0 when nothing was spliced.
    out_insertedLength = 0;
    const RSequence& source = *in_subPose.poseToInject;
    const std::int64_t cut = static_cast<std::int64_t>(in_subPose.originalRelativeTimeMs) + in_shift;
    auto& clips = inout_pose.Clips;

    // Logs the reason and returns false. Each use comes before the first change to the pose, so a
    // refused splice leaves it as it was.
    auto refuse = [&](std::string_view in_reason) {
        vela::Debug::LogErrorFormat("Sub pose '{0}' at [{1}ms] not spliced into '{2}': {3}", NameOf(source.Name),
                                    in_subPose.originalRelativeTimeMs, NameOf(inout_pose.Name), in_reason);
        return false;
    };

    // The + 1 is the rest of the cut clip, which becomes a clip of its own.
    if (clips.size() + source.Clips.size() + 1 > MaxClipsPerPose)
        return refuse(fmt::format("the pose would hold more than {0} clips", MaxClipsPerPose));

    std::ptrdiff_t holder = -1;
    // Both ends count as inside, so at a border between two clips both hold the cut; going
    // backwards picks the later one, with a head of length 0. The inclusive end also lets a sub
    // pose go in at the very end of the pose, where the rest has length 0.
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(clips.size()) - 1; i >= 0; --i) {
        const RTimeSpan& span = clips[static_cast<std::size_t>(i)]->TimeSpan;
        if (span.Start <= cut && cut <= static_cast<std::int64_t>(span.Start) + span.Length) {
            holder = i;
            break;
        }
    }
    if (holder < 0) return refuse("no clip holds the splice point");

    const RAnimationClip& cutClip = *clips[static_cast<std::size_t>(holder)];
    // Copied now because cutClip is the same object that is shortened further down.
    const std::int64_t fullLength = cutClip.TimeSpan.Length;
    const std::int64_t head = cut - cutClip.TimeSpan.Start;

    // Check every value the splice makes before changing anything.
    std::int64_t inserted = 0;
    // Start places advance by SubSpan.Length, as in the placing loop below. The two loops must
    // stay in step, or the check would cover other values than those stored.
    for (const auto& clip : source.Clips) {
        const std::int64_t start = cut + inserted;
        if (!FitsInt32(start) || !FitsInt32(start + clip->TimeSpan.Length)) return refuse("the timeline overflows");
        inserted += clip->SubSpan.Length;
        if (!FitsInt32(inserted)) return refuse("the timeline overflows");
    }
    // Example: a clip with TimeSpan 0 to 1000 and SubSpan start 5000, cut at 400 for a sub pose of
    // 300 ms. The head is 400, the rest starts at 5400 in the recipe and at 0 + 300 + 400 = 700 in
    // the pose, is 600 long and ends at 1300.
    const std::int64_t restSubStart = static_cast<std::int64_t>(cutClip.SubSpan.Start) + head;
    const std::int64_t restStart = static_cast<std::int64_t>(cutClip.TimeSpan.Start) + inserted + head;
    const std::int64_t restLength = fullLength - head;
    if (!FitsInt32(restSubStart) || !FitsInt32(restSubStart + restLength) || !FitsInt32(restStart) ||
        !FitsInt32(restStart + restLength))
        return refuse("the timeline overflows");
    for (std::size_t i = static_cast<std::size_t>(holder) + 1; i < clips.size(); ++i) {
        const std::int64_t movedStart = static_cast<std::int64_t>(clips[i]->TimeSpan.Start) + inserted;
        if (!FitsInt32(movedStart) || !FitsInt32(movedStart + clips[i]->TimeSpan.Length))
            return refuse("the timeline overflows");
    }

    vela::Debug::LogFormat("Injecting sub pose '{0}' into '{1}' at [{2}ms]", NameOf(source.Name),
                           NameOf(inout_pose.Name), in_subPose.originalRelativeTimeMs);

    // Cloned so that the rest keeps the clip's other data, such as its animation name; its four
    // span values are set anew below.
    const std::shared_ptr<RAnimationClip> rest = cutClip.Clone();
    RAnimationClip& cutMutable = *clips[static_cast<std::size_t>(holder)];
    cutMutable.TimeSpan.Length = static_cast<std::int32_t>(head);
    cutMutable.SubSpan.Length = static_cast<std::int32_t>(head);

    std::vector<std::shared_ptr<RAnimationClip>> insertion;
    insertion.reserve(source.Clips.size() + 1);
    std::int64_t placed = 0;
    for (const auto& clip : source.Clips) {
        // The pose needs clips of its own. A clip shared with the sub pose would be moved or cut
        // there too as soon as a later splice changed it here.
        auto copy = clip->Clone();
        copy->TimeSpan.Start = static_cast<std::int32_t>(cut + placed);
        placed += copy->SubSpan.Length;
        insertion.push_back(std::move(copy));
    }
    rest->SubSpan.Start = static_cast<std::int32_t>(restSubStart);
    rest->SubSpan.Length = static_cast<std::int32_t>(restLength);
    rest->TimeSpan.Start = static_cast<std::int32_t>(restStart);
    rest->TimeSpan.Length = static_cast<std::int32_t>(restLength);
    insertion.push_back(rest);

    // Done before the insert, while the places after holder are still the old following clips;
    // afterwards the new clips, already placed, would be moved as well.
    for (std::size_t i = static_cast<std::size_t>(holder) + 1; i < clips.size(); ++i)
        clips[i]->TimeSpan.Start = static_cast<std::int32_t>(clips[i]->TimeSpan.Start + inserted);
    clips.insert(clips.begin() + holder + 1, insertion.begin(), insertion.end());
    // As appending the rest would: the pose ends where its last clip now ends.
    inout_pose.DurationMs = clips.back()->TimeSpan.End();

    out_insertedLength = inserted;
    return true;
}

// For callers without Init's helpers: marker and name are then found by plain scans of the lists.
bool RenderAnimation::TryParseSequence(const RecipeAnimation& in_anim, const MarkerPtr& in_marker,
                                       std::string_view in_markerName, std::string_view in_spanName,
                                       SequencePtr& out_newSequence, std::vector<SequencePtr>& inout_sequenceArray) {
    return TryParseSequence(in_anim, in_marker, in_markerName, in_spanName, out_newSequence, inout_sequenceArray,
                            nullptr, nullptr);
}

// Adds one clip to the sequence that the marker names, creating the sequence if needed. Two pairs
// for one name, at 1000 to 3000 and 5000 to 6000, give clips at 0 to 2000 and 2000 to 3000 of a
// single sequence of 3000 ms. Failures return before anything is created or appended.
bool RenderAnimation::TryParseSequence(const RecipeAnimation& in_anim, const MarkerPtr& in_marker,
                                       std::string_view in_markerName, std::string_view in_spanName,
                                       SequencePtr& out_newSequence, std::vector<SequencePtr>& inout_sequenceArray,
                                       MarkerLookup* in_lookup, SequencesByName* inout_byName) {
    out_newSequence = nullptr;
    const std::string begin = std::string(in_spanName) + "Begin_";
    const std::string end = std::string(in_spanName) + "End_";
    const std::string single = std::string(in_spanName) + "_";

    std::string_view startPrefix;
    std::string_view endPrefix;
    if (in_markerName.starts_with(begin)) {
        startPrefix = begin;
        // With the begin form the end is another marker. With the single form start and end share
        // one text, so a marker whose alias is its own text finds itself and gets the minimum
        // length.
        endPrefix = end;
    } else if (in_markerName.starts_with(single)) {
        startPrefix = single;
        endPrefix = single;
    } else {
        return false;
    }

    // The name comes from the alias, with placeholder and tags resolved, while the end text built
    // from it is compared with the raw marker texts.
    const std::string name(in_markerName.substr(startPrefix.size()));
    SequencePtr sequence;
    if (inout_byName) {
        sequence = inout_byName->Find(name);
    } else {
        for (const auto& candidate : inout_sequenceArray) {
            if (candidate && candidate->Name && *candidate->Name == name) {
                sequence = candidate;
                break;
            }
        }
    }
    const std::string endText = std::string(endPrefix) + name;

    const auto& markers = in_anim.markers;
    std::size_t startIndex = 0;
    bool foundStart = false;
    // Init has already recorded the marker's place; only the call without a lookup has to search
    // the list for the marker object.
    if (markers && in_marker && in_lookup) {
        startIndex = in_lookup->start;
        foundStart = true;
    } else if (markers && in_marker) {
        for (std::size_t i = 0; i < markers->size(); ++i) {
            if ((*markers)[i] == in_marker) {
                startIndex = i;
                foundStart = true;
                break;
            }
        }
    }
    if (!foundStart) {
        vela::Debug::LogWarningFormat("Unable to find start marker index: {0}", name);
        return false;
    }
    MarkerPtr endMarker;
    if (in_lookup) {
        // The search runs from the start marker onwards, so an end marker that stands earlier in
        // the list is not paired with it.
        const std::size_t at = in_lookup->FindText(endText, startIndex);
        if (at != std::string::npos) endMarker = (*markers)[at];
    } else {
        for (std::size_t i = startIndex; i < markers->size(); ++i) {
            const MarkerPtr& candidate = (*markers)[i];
            if (candidate && candidate->Value && *candidate->Value == endText) {
                endMarker = candidate;
                break;
            }
        }
    }
    if (!endMarker) {
        vela::Debug::LogWarningFormat("End marker not found: {0}", endText);
        return false;
    }

    std::int64_t length = static_cast<std::int64_t>(endMarker->TimeMs) - in_marker->TimeMs;
    // Start and end at the same time, or an end before the start, still make a clip of 1 ms, so a
    // parsed clip is never empty.
    if (length < 1) length = 1;
    const std::int64_t timeStart =
        (sequence && !sequence->Clips.empty()) ? static_cast<std::int64_t>(sequence->Clips.back()->TimeSpan.End()) : 0;
    // Three values must fit: the length, the end in the recipe and the end on the sequence's
    // timeline. The last grows with each clip appended, so it can fail although the markers
    // themselves are fine.
    if (!FitsInt32(length) || !FitsInt32(in_marker->TimeMs + length) || !FitsInt32(timeStart + length)) {
        vela::Debug::LogErrorFormat("Marker '{0}' at [{1}ms]: its stretch does not fit an int32 timeline; ignored",
                                    in_markerName, in_marker->TimeMs);
        return false;
    }
    if (sequence && sequence->Clips.size() >= MaxClipsPerPose) {
        vela::Debug::LogErrorFormat("Marker '{0}' at [{1}ms]: '{2}' already holds {3} clips; ignored", in_markerName,
                                    in_marker->TimeMs, name, MaxClipsPerPose);
        return false;
    }

    if (!sequence) {
        sequence = std::make_shared<RSequence>();
        sequence->Name = name;
    }
    auto clip = std::make_shared<RAnimationClip>();
    clip->AnimationName = in_anim.name;
    clip->SubSpan = {in_marker->TimeMs, static_cast<std::int32_t>(length)};
    clip->TimeSpan = {static_cast<std::int32_t>(timeStart), static_cast<std::int32_t>(length)};
    sequence->Clips.push_back(clip);
    sequence->DurationMs = std::max(clip->TimeSpan.End(), sequence->DurationMs);

    out_newSequence = sequence;
    // The first clip marks a sequence as new, so it enters the list and the name table just once;
    // later pairs of the same name only extend the object already listed.
    if (sequence->Clips.size() == 1) {
        inout_sequenceArray.push_back(sequence);
        if (inout_byName) inout_byName->AddLast();
    }
    return true;
}

RenderAnimation::SequencePtr RenderAnimation::GetPose(std::string_view in_name) const {
    const SequencePtr* pose = FindSequence(true, in_name);
    return pose ? *pose : nullptr;
}

RenderAnimation::SequencePtr RenderAnimation::GetStill(std::string_view in_name) const {
    const SequencePtr* still = FindSequence(false, in_name);
    return still ? *still : nullptr;
}

// A pose hides a still of the same name.
RenderAnimation::SequencePtr RenderAnimation::GetSequence(std::string_view in_name) const {
    if (SequencePtr pose = GetPose(in_name)) return pose;
    return GetStill(in_name);
}

RenderAnimation::MarkerPtr RenderAnimation::GetMarker(std::string_view in_value) const {
    if (!m_anim) return nullptr;
    NameIndex& names = Names();
    // Both maps are made together, so testing one is enough, and the lookups below may rely on
    // markers being there too.
    if (!names.aliases) {
        names.aliases.emplace();
        names.aliases->reserve(m_markerAliases.size());
        for (const auto& [marker, alias] : m_markerAliases) names.aliases->emplace(IgnoringCaseKey(alias), marker);
        names.markers.emplace();
        if (m_anim->markers)
            for (const auto& marker : *m_anim->markers)
                if (marker && marker->Value) names.markers->emplace(IgnoringCaseKey(*marker->Value), marker);
    }
    const std::string key = IgnoringCaseKey(in_value);
    // An alias wins over a raw text. The raw texts remain as a second chance, so a marker that was
    // dropped by a tag can still be found by its full original text.
    if (const auto it = names.aliases->find(key); it != names.aliases->end()) return it->second;
    if (const auto it = names.markers->find(key); it != names.markers->end()) return it->second;
    return nullptr;
}

// The name maps can't answer a prefix, so this scans: all aliases first, then the raw texts, each
// in marker order. The first hit counts, even if a later marker fits the prefix more closely.
RenderAnimation::MarkerPtr RenderAnimation::GetMarkerStartsWith(std::string_view in_startsWith) const {
    if (!m_anim) return nullptr;
    for (const auto& [marker, alias] : m_markerAliases)
        if (StartsWithIgnoringCase(alias, in_startsWith)) return marker;
    if (m_anim->markers)
        for (const auto& marker : *m_anim->markers)
            if (marker && marker->Value && StartsWithIgnoringCase(*marker->Value, in_startsWith)) return marker;
    return nullptr;
}

RenderAnimation::RTimeSpan RenderAnimation::GetTimeSpanBetweenMarkers(std::string_view in_startMarkerStr,
                                                                      std::string_view in_endMarkerStr) const {
    const MarkerPtr start = GetMarker(in_startMarkerStr);
    const MarkerPtr end = GetMarker(in_endMarkerStr);
    if (!start || !end) return RTimeSpan::Empty;
    // Two int32 times can lie further apart than an int32 can hold: from -2,000,000,000 to
    // 2,000,000,000 is 4,000,000,000, which is logged and gives Empty.
    const std::int64_t length = static_cast<std::int64_t>(end->TimeMs) - start->TimeMs;
    if (!FitsInt32(length)) {
        vela::Debug::LogErrorFormat("Span from '{0}' at [{1}ms] to '{2}' at [{3}ms] does not fit an int32 timeline",
                                    in_startMarkerStr, start->TimeMs, in_endMarkerStr, end->TimeMs);
        return RTimeSpan::Empty;
    }
    return {start->TimeMs, static_cast<std::int32_t>(length)};
}

// Maps a recipe span onto the sequence through the clips' SubSpans. Say one clip shows 1000 to
// 3000 at time 0 and the next 5000 to 6000 at time 2000: a span from 5200 to 5700 becomes start
// 200 + 2000 = 2200 with length 500.
RenderAnimation::RTimeSpan RenderAnimation::GetTimeSpanBetweenMarkersSequenceRelative(
    std::string_view in_startMarkerStr, std::string_view in_endMarkerStr, std::string_view in_sequenceName) const {
    const SequencePtr sequence = GetSequence(in_sequenceName);
    if (!sequence || sequence->Clips.empty()) return RTimeSpan::Empty;
    const RTimeSpan span = GetTimeSpanBetweenMarkers(in_startMarkerStr, in_endMarkerStr);
    if (span.Length == 0) return span;

    const std::int64_t spanEnd = static_cast<std::int64_t>(span.Start) + span.Length;
    std::int64_t relativeStart = 0;
    std::int64_t relativeLength = 0;
    // There is no break, so if several clips hold the start, the last one decides. Start and end
    // are tested separately and may lie in different clips.
    for (const auto& clip : sequence->Clips) {
        const std::int64_t subStart = clip->SubSpan.Start;
        const std::int64_t subEnd = subStart + clip->SubSpan.Length;
        if (subStart <= span.Start && span.Start <= subEnd)
            relativeStart = span.Start - subStart + clip->TimeSpan.Start;
        if (subStart <= spanEnd && spanEnd <= subEnd) relativeLength = span.Length;
    }
    if (relativeStart == 0) return RTimeSpan::Empty;
    // No clip holds the end, so the span runs to the end of the sequence: with a duration of 3000
    // and a start of 2200 it is 800 long.
    if (relativeLength == 0) relativeLength = static_cast<std::int64_t>(sequence->DurationMs) - relativeStart;
    if (!FitsInt32(relativeStart) || !FitsInt32(relativeLength) || !FitsInt32(relativeStart + relativeLength)) {
        vela::Debug::LogErrorFormat("Span from '{0}' to '{1}' does not fit the timeline of '{2}'", in_startMarkerStr,
                                    in_endMarkerStr, in_sequenceName);
        return RTimeSpan::Empty;
    }
    return {static_cast<std::int32_t>(relativeStart), static_cast<std::int32_t>(relativeLength)};
}

// Takes the start of the enter stretch and the end of the exit stretch, so the span covers both
// and what lies between them. The times are recipe times; a missing marker gives Empty.
RenderAnimation::RTimeSpan RenderAnimation::GetVideoPlaybackTimeSpan() const {
    return GetTimeSpanBetweenMarkers("PoseBegin_EnterVideo", "PoseEnd_ExitVideo");
}

RenderAnimation::RTimeSpan RenderAnimation::GetVideoPlaybackHoldTimeSpan() const {
    return GetTimeSpanBetweenMarkers("PoseBegin_HoldOnVideo", "PoseEnd_HoldOnVideo");
}

namespace {
// Without parameters the suffix is empty and the plain marker names are asked for. With them it is
// the aspect word, even "invalid" for a size that is not positive.
std::string AspectSuffix(const std::optional<RenderAnimation::MarkerParameters>& in_parameters) {
    return in_parameters ? in_parameters->AspectId() : std::string();
}
}  // namespace

// Defines one query per kind of video stretch. Kind must be a string literal, since it is joined
// to the prefixes at compile time. For a landscape size, "EnterVideo" asks for
// "PoseBegin_EnterVideolandscape" and "PoseEnd_EnterVideolandscape". The joined strings are
// temporaries that live until the call returns, long enough for its string views.
#define GLIMPSE_ASPECT_SPAN(Operation, Kind)                                                                \
    RenderAnimation::RTimeSpan RenderAnimation::Operation(                                                  \
        std::string_view in_sequenceName, const std::optional<MarkerParameters>& in_markerParameters) const { \
        const std::string suffix = AspectSuffix(in_markerParameters);                                       \
        return GetTimeSpanBetweenMarkersSequenceRelative("PoseBegin_" Kind + suffix, "PoseEnd_" Kind + suffix, \
                                                         in_sequenceName);                                  \
    }

GLIMPSE_ASPECT_SPAN(GetEnterVideoTimeSpanSequenceRelative, "EnterVideo")
GLIMPSE_ASPECT_SPAN(GetExitVideoTimeSpanSequenceRelative, "ExitVideo")
GLIMPSE_ASPECT_SPAN(GetHoldOnVideoTimeSpanSequenceRelative, "HoldOnVideo")
GLIMPSE_ASPECT_SPAN(GetEnterPopoutVideoTimeSpanSequenceRelative, "EnterPopoutVideo")
GLIMPSE_ASPECT_SPAN(GetExitPopoutVideoTimeSpanSequenceRelative, "ExitPopoutVideo")
GLIMPSE_ASPECT_SPAN(GetHoldOnPopoutVideoTimeSpanSequenceRelative, "HoldOnPopoutVideo")

#undef GLIMPSE_ASPECT_SPAN

std::int32_t RenderAnimation::GetMarkerTimeSequenceRelative(std::string_view in_sequenceName,
                                                            std::string_view in_markerName) const {
    // An unknown sequence gives -1. The marker is found by prefix, ignoring case, so a shortened
    // marker name is enough.
    const SequencePtr sequence = GetSequence(in_sequenceName);
    if (!sequence) return -1;
    const MarkerPtr marker = GetMarkerStartsWith(in_markerName);
    return sequence->GetRelativeTime(marker ? marker->TimeMs : -1);
}

std::int32_t RenderAnimation::GetPopoutVideoTimeSequenceRelative(std::string_view /*in_sequenceName*/,
                                                                 std::string& out_materialName) const {
    const MarkerPtr marker = GetMarkerStartsWith(kPopoutVideoPrefix);
    // Cleared ahead of the returns, so the caller never keeps a name from an earlier call.
    out_materialName.clear();
    if (!marker) return 0;
    if (!marker->Value) return marker->TimeMs;
    const std::string& text = *marker->Value;
    // The name is read from the raw text, not the alias: "Begin_PopoutVideo_Screen" gives
    // "Screen", and a text that ends with the prefix gives no name. Limiting the separator to the
    // bytes left matters for a cut-off UTF-8 sequence: a lone 0xE2 claims 3 bytes where 1 remains,
    // and substr would throw for a start past the end.
    if (text.size() > kPopoutVideoPrefix.size()) {
        // One separator character (a whole UTF-8 sequence), then the material name.
        const std::size_t separator =
            std::min(Utf8SequenceLength(static_cast<unsigned char>(text[kPopoutVideoPrefix.size()])),
                     text.size() - kPopoutVideoPrefix.size());
        out_materialName = text.substr(kPopoutVideoPrefix.size() + separator);
    }
    // This is the marker's own time in the recipe, with no sequence taken into account.
    return marker->TimeMs;
}
