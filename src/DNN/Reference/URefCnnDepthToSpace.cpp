/*
 * Rearranges rank-4 dense tensors between a depth form [N, C·bs², H, W] and a space form [N, C,
 * H·bs, W·bs], in channel-last order for layout family 2, in both directions. Execute passes both
 * tensors through CheckDepthSpace, which reads the sizes off the depth side and requires the other
 * tensor to be its exact rearrangement. The wrappers then hand off to MoveBySize, which picks a
 * copy type by element size. MoveDepthSpace pairs every element with its partner. Depth-to-space
 * takes DCR or CRD channel order, while space-to-depth always uses DCR.
 */
#include "DNN/Reference/URefCnnDepthToSpace.h"

#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

// One routine for both directions and both layouts: it walks the depth
// side's elements (n, depth channel, h, w) and pairs each with its space
// position; ToSpace copies depth → space, otherwise space → depth.
template<typename T, dnn::EDepthToSpaceKind K, bool ToSpace, bool ChannelLast>
void MoveDepthSpace(T* space, T* depth, int64_t N, int64_t C, int64_t H, int64_t W, int64_t bs) {
    // Cd is the depth side's channel count, and Hs and Ws are the space side's height and width.
    // The loops run over the depth side, and (c, i, j) ↔ dc is one-to-one, so each destination
    // element is written once.
    const int64_t Cd = C * bs * bs;
    const int64_t Hs = H * bs;
    const int64_t Ws = W * bs;
    for (int64_t n = 0; n < N; ++n) {
        for (int64_t dc = 0; dc < Cd; ++dc) {
            int64_t c, i, j;
            // DCR orders depth channels as dc = (i·bs + j)·C + c. For example, bs = 2, C = 3 and
            // dc = 7 give c = 1 and block index 2, so i = 1 and j = 0.
            if (K == dnn::DepthToSpaceKindDCR) {
                c = dc % C;
                i = (dc / C) / bs;
                j = (dc / C) % bs;
            } else {
                // CRD orders depth channels as dc = c·bs² + i·bs + j. For example, bs = 2 and dc =
                // 7 give c = 1, i = 1 and j = 1.
                c = dc / (bs * bs);
                i = (dc / bs) % bs;
                j = dc % bs;
            }
            for (int64_t h = 0; h < H; ++h) {
                for (int64_t w = 0; w < W; ++w) {
                    // (i, j) is the position inside a bs×bs block of the space side, so depth
                    // pixel (h, w) covers space rows h·bs to h·bs + bs - 1.
                    const int64_t y = h * bs + i;
                    const int64_t x = w * bs + j;
                    // These are row-major flat offsets, d into the depth tensor and s into the
                    // space tensor. Both use NSC order when ChannelLast is set and NCS order
                    // otherwise.
                    const int64_t d = ChannelLast ? ((n * H + h) * W + w) * Cd + dc : ((n * Cd + dc) * H + h) * W + w;
                    const int64_t s = ChannelLast ? ((n * Hs + y) * Ws + x) * C + c : ((n * C + c) * Hs + y) * Ws + x;
                    if (ToSpace) {
                        space[s] = depth[d];
                    } else {
                        depth[d] = space[s];
                    }
                }
            }
        }
    }
}

template<dnn::EDepthToSpaceKind K, bool ToSpace, bool ChannelLast>
bool MoveBySize(void* space, void* depth, int N, int C, int H, int W, int bs, uint64_t es) {
    // An empty batch moves nothing and succeeds before the element size is examined.
    if (N < 1) return true;
    // Elements move as unsigned integers of their byte size, so every data kind of 1, 2 or 4 bytes
    // is copied bit for bit. Any other size fails.
    switch (es) {
    case 1:
        MoveDepthSpace<uint8_t, K, ToSpace, ChannelLast>(static_cast<uint8_t*>(space), static_cast<uint8_t*>(depth), N,
                                                         C, H, W, bs);
        return true;
    case 2:
        MoveDepthSpace<uint16_t, K, ToSpace, ChannelLast>(static_cast<uint16_t*>(space), static_cast<uint16_t*>(depth),
                                                          N, C, H, W, bs);
        return true;
    case 4:
        MoveDepthSpace<uint32_t, K, ToSpace, ChannelLast>(static_cast<uint32_t*>(space), static_cast<uint32_t*>(depth),
                                                          N, C, H, W, bs);
        return true;
    default: return false;
    }
}

// The shared refusals; on success `depth` and `space` name the [N, Cd, H, W]
// and [N, C, H·bs, W·bs] sides (in NSC order for channel-last tensors) and
// C, H, W are read from them.
struct DepthSpaceSizes {
    int N = 0, C = 0, H = 0, W = 0;
};

// `depth` is always the tensor with the multiplied channel count, whether it is the input or the
// output. Both tensors must be created, dense, rank 4 and of one kind, and bs must be at least 1.
bool CheckDepthSpace(const CPUTensor& depth, const CPUTensor& space, int bs, bool channelLast, DepthSpaceSizes& z) {
    if (!AllCreated({&depth, &space})) return false;
    if (depth.Rank() != 4 || space.Rank() != 4 || !AllFullyPacked({&depth, &space})) return false;
    const int kind = depth.DataKind();
    const int es = StorageDataKindInfo::GetElementSize(kind);
    if (kind < 0 || kind >= StorageDataKindCount || kind != space.DataKind() || es == 0) return false;
    if (bs < 1) return false;
    const TensorShape& d = depth.Shape();
    const TensorShape& s = space.Shape();
    const int64_t cd = channelLast ? d[3] : d[1];
    const int64_t b2 = static_cast<int64_t>(bs) * bs;
    z.N = d[0];
    z.H = channelLast ? d[1] : d[2];
    z.W = channelLast ? d[2] : d[3];
    // Depth channels must split evenly into bs² groups. With bs = 2, 12 channels give C = 3, while
    // 10 channels are refused.
    if (cd % b2 != 0) return false;
    z.C = static_cast<int>(cd / b2);
    // The output's shape is the caller's: it must be exactly the rearranged
    // input, or the moves would leave one of the tensors.
    const int64_t want[4] = {z.N, channelLast ? int64_t(z.H) * bs : z.C,
                             channelLast ? int64_t(z.W) * bs : int64_t(z.H) * bs,
                             channelLast ? z.C : int64_t(z.W) * bs};
    for (int a = 0; a < 4; ++a) {
        if (s[a] != want[a]) return false;
    }
    return true;
}

} // namespace

template<dnn::EDepthToSpaceKind K>
bool DepthToSpaceNCS(void* dst, const void* src, int N, int C, int H, int W, int bs, uint64_t elemSize) {
    // The const_cast only fits the shared routine's signature: with ToSpace true, the depth side
    // is only read.
    return MoveBySize<K, true, false>(dst, const_cast<void*>(src), N, C, H, W, bs, elemSize);
}

template<dnn::EDepthToSpaceKind K>
bool DepthToSpaceNSC(void* dst, const void* src, int N, int H, int W, int C, int bs, uint64_t elemSize) {
    return MoveBySize<K, true, true>(dst, const_cast<void*>(src), N, C, H, W, bs, elemSize);
}

bool SpaceToDepthNCS(void* dst, const void* src, int N, int C, int H, int W, int bs, uint64_t elemSize) {
    // Here the space side is the source and is only read.
    return MoveBySize<dnn::DepthToSpaceKindDCR, false, false>(const_cast<void*>(src), dst, N, C, H, W, bs, elemSize);
}

bool SpaceToDepthNSC(void* dst, const void* src, int N, int H, int W, int C, int bs, uint64_t elemSize) {
    return MoveBySize<dnn::DepthToSpaceKindDCR, false, true>(const_cast<void*>(src), dst, N, C, H, W, bs, elemSize);
}

template bool DepthToSpaceNCS<dnn::DepthToSpaceKindDCR>(void*, const void*, int, int, int, int, int, uint64_t);
template bool DepthToSpaceNCS<dnn::DepthToSpaceKindCRD>(void*, const void*, int, int, int, int, int, uint64_t);
template bool DepthToSpaceNSC<dnn::DepthToSpaceKindDCR>(void*, const void*, int, int, int, int, int, uint64_t);
template bool DepthToSpaceNSC<dnn::DepthToSpaceKindCRD>(void*, const void*, int, int, int, int, int, uint64_t);

template<int L>
bool RefCnnDepthToSpace<L>::Execute(CPUTensor& out, const CPUTensor& in) const {
    if constexpr (L == 7) {
        return false; // channel-blocked tensors have no depth-to-space here
    } else {
        constexpr bool nsc = L == 2;
        DepthSpaceSizes z;
        // The input is the depth side, so it goes first. Space-to-depth below passes the output
        // first instead.
        if (!CheckDepthSpace(in, out, mParams.blockSize, nsc, z)) return false;
        const uint64_t es = StorageDataKindInfo::GetElementSize(in.DataKind());
        const int bs = mParams.blockSize;
        // Every kind other than DCR takes the CRD path.
        if (mParams.depthToSpaceKind == dnn::DepthToSpaceKindDCR) {
            return nsc ? DepthToSpaceNSC<dnn::DepthToSpaceKindDCR>(out.Data(), in.Data(), z.N, z.H, z.W, z.C, bs, es)
                       : DepthToSpaceNCS<dnn::DepthToSpaceKindDCR>(out.Data(), in.Data(), z.N, z.C, z.H, z.W, bs, es);
        }
        return nsc ? DepthToSpaceNSC<dnn::DepthToSpaceKindCRD>(out.Data(), in.Data(), z.N, z.H, z.W, z.C, bs, es)
                   : DepthToSpaceNCS<dnn::DepthToSpaceKindCRD>(out.Data(), in.Data(), z.N, z.C, z.H, z.W, bs, es);
    }
}

template<int L>
bool RefCnnSpaceToDepth<L>::Execute(CPUTensor& out, const CPUTensor& in) const {
    static_assert(L == 1 || L == 2, "space-to-depth serves the NCS and NSC families");
    constexpr bool nsc = L == 2;
    DepthSpaceSizes z;
    if (!CheckDepthSpace(out, in, mParams.blockSize, nsc, z)) return false;
    const uint64_t es = StorageDataKindInfo::GetElementSize(in.DataKind());
    const int bs = mParams.blockSize;
    return nsc ? SpaceToDepthNSC(out.Data(), in.Data(), z.N, z.H, z.W, z.C, bs, es)
               : SpaceToDepthNCS(out.Data(), in.Data(), z.N, z.C, z.H, z.W, bs, es);
}

template class RefCnnDepthToSpace<1>;
template class RefCnnDepthToSpace<2>;
template class RefCnnDepthToSpace<7>;
template class RefCnnSpaceToDepth<1>;
template class RefCnnSpaceToDepth<2>;

} // namespace uref
} // namespace kova
