# .npy files written by NumPy itself, for the reader's interoperability tests.
import sys
import numpy as np

out = sys.argv[1]
a = np.arange(6, dtype=np.float32).reshape(2, 3) / 8
np.save(f"{out}/np_f32_2x3.npy", a)
np.save(f"{out}/np_f32_2x3_fortran.npy", np.asfortranarray(a))
np.save(f"{out}/np_f32_2x3_bigendian.npy", a.astype(">f4"))
np.save(f"{out}/np_u8_5.npy", np.array([1, 2, 3, 250, 255], dtype=np.uint8))
np.save(f"{out}/np_i64_2x1x2.npy", np.array([[[-1, 2]], [[3, -(2**40)]]], dtype=np.int64))
np.save(f"{out}/np_f16_4.npy", np.array([0.5, -2, 65504, np.inf], dtype=np.float16))
np.save(f"{out}/np_f32_zero.npy", np.zeros((3, 0), dtype=np.float32))
np.save(f"{out}/np_scalar.npy", np.array(1.5, dtype=np.float64))
np.save(f"{out}/np_complex.npy", np.zeros(2, dtype=np.complex64))
np.save(f"{out}/np_v2.npy", a, allow_pickle=False)
# Force a version 2.0 file (NumPy only writes one for huge headers).
with open(f"{out}/np_v2.npy", "wb") as f:
    np.lib.format.write_array(f, a, version=(2, 0))

# Header spellings for the reader's parser, each with what numpy.load makes
# of it: "<name> refused" or "<name> <dtype> <fortran 0/1> <shape sizes,>".
# Every file carries the bytes of six float32 values.
spellings = {
    "nospace_fortran": "{'descr':'<f4','fortran_order':True,'shape':(2,3)}",
    "letters_in_shape": "{'descr': '<f4', 'fortran_order': False, 'shape': (abc,), }",
    "blank_between_sizes": "{'descr': '<f4', 'fortran_order': False, 'shape': (2 3,), }",
    "keys_reordered": "{'shape': (2, 3), 'fortran_order': False, 'descr': '<f4'}",
    "double_quotes": '{"descr": "<f4", "fortran_order": False, "shape": (6,)}',
    "parenthesised_int": "{'descr': '<f4', 'fortran_order': False, 'shape': (6)}",
    "fortran_order_int": "{'descr': '<f4', 'fortran_order': 0, 'shape': (6,)}",
    "long_suffix": "{'descr': '<f4', 'fortran_order': False, 'shape': (2L, 3L), }",
    "missing_shape": "{'descr': '<f4', 'fortran_order': False}",
    "extra_key": "{'descr': '<f4', 'fortran_order': False, 'shape': (6,), 'extra': 1}",
    "fortran_order_word": "{'descr': '<f4', 'fortran_order': Falsey, 'shape': (6,)}",
    "blanks_in_tuple": "{'descr': '<f4', 'fortran_order': False, 'shape': ( 2 , 3 ) }",
    "text_after_dict": "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), } junk",
    "duplicate_key": "{'descr': '<f4', 'shape': (6,), 'fortran_order': False, 'descr': '<f4'}",
    "hex_size": "{'descr': '<f4', 'fortran_order': False, 'shape': (0x6,)}",
    "leading_zero": "{'descr': '<f4', 'fortran_order': False, 'shape': (06,)}",
    "trailing_commas": "{'descr':'<f4','fortran_order':False,'shape':(2,3,),}",
    "negative_size": "{'descr': '<f4', 'fortran_order': False, 'shape': (-6,)}",
    "descr_without_order": "{'descr': 'f4', 'fortran_order': False, 'shape': (6,)}",
    "big_endian": "{'descr': '>f4', 'fortran_order': False, 'shape': (6,)}",
    "blank_before_comma": "{'descr': '<f4', 'fortran_order': True , 'shape': (6,)}",
    "tabs": "{'descr':\t'<f4',\t'fortran_order':\tFalse,\t'shape':\t(3, 2)}",
    "shape_list": "{'descr': '<f4', 'fortran_order': False, 'shape': [2, 3]}",
    "unclosed_dict": "{'descr': '<f4', 'fortran_order': False, 'shape': (6,)",
    "escaped_quote": "{'descr': '<f\\x34', 'fortran_order': False, 'shape': (6,)}",
}
values = np.arange(6, dtype="<f4").tobytes()
with open(f"{out}/header_spellings.txt", "w") as listing:
    for name, text in spellings.items():
        text += " " * (15 - (len(text) + 10) % 16) + "\n"
        path = f"{out}/hdr_{name}.npy"
        with open(path, "wb") as f:
            f.write(b"\x93NUMPY\x01\x00" + len(text).to_bytes(2, "little") + text.encode("latin1") + values)
        try:
            a = np.load(path)
            with open(path, "rb") as f:
                np.lib.format.read_magic(f)
                shape, fortran, dtype = np.lib.format.read_array_header_1_0(f)
            sizes = ",".join(str(s) for s in shape)
            listing.write(f"{name} {dtype.str} {int(fortran)} {sizes}\n")
        except Exception:
            listing.write(f"{name} refused\n")
