// The nearest-hit search the renderer runs: the same answers as FindNearest,
// bit for bit, several times faster.
//
// BuildObjectList packs each list's triangles for the SIMD kernels (see
// scene/simd/). A search then takes the triangles a block at a time, skipping
// the edge tests wherever the plane distance cannot be accepted, runs the
// spheres' distance test alone, and writes the outputs once, for the winner.
// Ties go to the earlier entry, as in FindNearest. A list that was not packed
// (or was changed by hand after packing) falls back to FindNearest.
#pragma once

#include <cstdint>

#include "scene/objects.h"

namespace vesk {

// A list's objects laid out for the kernels; owned by the list.
struct PackedObjects;

PackedObjects* PackObjects(const ObjectList& list);
void FreePackedObjects(PackedObjects* packed);

// FindNearest's contract and outputs exactly.
float FindNearestFast(const ObjectList& list, float best, Vec4& normalOut, Vec4& hitOut,
                      const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction);

// FindNearest over several lists in turn, handing each result on as the next
// best, done as one search over all their objects (one pass of the kernels
// instead of one per list). Ties go to the earlier list, as in the sequence.
float FindNearestInLists(const ObjectList* const* lists, int listCount, float best, Vec4& normalOut, Vec4& hitOut,
                         const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction);

// FindNearestInLists in two steps, for a caller that searches the same
// lists many times over: the packing of the lists (null when one cannot be
// packed; then use FindNearestInLists), good until any of them changes, and
// the search in it.
const PackedObjects* PackingOf(const ObjectList* const* lists, int listCount);
float FindNearestInPacking(const PackedObjects& packed, float best, Vec4& normalOut, Vec4& hitOut,
                           const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction);
// A number that no other packing made during the run has: two packings with
// the same number hold the same objects.
std::uint64_t PackingSerial(const PackedObjects& packed);

// FindNearestInLists for rays that come again and again, as the camera's do
// (one eye, a few tens of thousands of distinct directions): the winner of
// each direction is remembered, for the current packing of the lists, one
// origin and one incoming best, so a repeated ray only writes the outputs.
// Any other origin, best or list starts the memory afresh. hint places the
// entry (rays with the same hint are kept together; the camera passes its
// pixel) and never changes an answer.
float FindNearestInListsRemembered(const ObjectList* const* lists, int listCount, float best, Vec4& normalOut,
                                   Vec4& hitOut, const SceneObject*& objectOut, const Vec4& origin,
                                   const Vec4& direction, std::uint32_t hint);
// The same in a packing from PackingOf.
float FindNearestInPackingRemembered(const PackedObjects& packed, float best, Vec4& normalOut, Vec4& hitOut,
                                     const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction,
                                     std::uint32_t hint);

// Which triangle kernel the search uses. Automatic picks AVX2 where the
// processor has it; tests and benchmarks force one to compare them. Returns
// false, changing nothing, for a kernel this processor cannot run.
enum class TriangleKernelChoice { Automatic, Sse2, Avx2 };
bool SelectTriangleKernel(TriangleKernelChoice choice);

}  // namespace vesk
