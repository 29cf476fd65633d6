"""The exceptions of the tarnwick package.

The library reports errors as values; the Python module raises them as these exceptions. Every
exception a tarnwick function raises for a fault of its arguments or of the library derives from
tarnwick.Error; arguments of the wrong type raise TypeError, values a function cannot take at all
(a negative word, a tile beyond 16 bits) ValueError, before the library is called.
"""


class Error(Exception):
    """The base of every tarnwick exception."""


class ExchangeError(Error):
    """An exchange-side operation failed: topology, transfers, phases, host programs, decoding.

    Attributes:
        kind: the error's variant: "Tile", "DuplicateTile", "Count", "ReceiverSet", "Schedule",
            "PlanOffsetRange", "Address" or "HostPacket".
        message: for "Schedule", the fixed text naming the violated constraint ("unaligned
            transfer payload"); None for the other kinds.
        fields: the variant's values by name: {"tile": 1472}, {"count": 0},
            {"cycles": 70000, "maximum": 65535}, {"address": 327684},
            {"message": "unaligned transfer payload"}; empty for kinds that carry nothing.
        transfer: for a failure of plan_phase, the index of the failing request in the caller's
            order (None when finishing the phase failed); None for other functions.

    str(error) is the library's debug form: Tile(1472), Schedule("unaligned transfer payload").
    """

    def __init__(self, debug, kind, message=None, fields=None, transfer=None):
        super().__init__(debug)
        self.kind = kind
        self.message = message
        self.fields = dict(fields or {})
        self.transfer = transfer

    def __reduce__(self):
        return (type(self), (str(self), self.kind, self.message, self.fields, self.transfer))


class CodegenError(Error):
    """Code generation failed.

    Attributes:
        kind: "Invalid" for a check of code generation ("compute symbol is empty"), "Exchange"
            for an instruction encoder that rejected an operand.
        message: the Invalid message, or the Schedule message of the encoder's error (None when
            that error has no message).
        exchange: for "Exchange", the encoder's error as an ExchangeError; None for "Invalid".

    str(error) is the library's debug form: Invalid("compute symbol is empty"),
    Exchange(Schedule("call operand")).
    """

    def __init__(self, debug, kind, message=None, exchange=None):
        super().__init__(debug)
        self.kind = kind
        self.message = message
        self.exchange = exchange

    def __reduce__(self):
        return (type(self), (str(self), self.kind, self.message, self.exchange))


class InputError(Error):
    """A fault of a program description given to tarnwick.compile, or of a path it was given.

    Attributes:
        place: where the fault is, written as a reader of the description looks for it:
            "phases[0].transfers[1].words", "tiles[2].steps[0].phase"; "out" for the output
            directory; empty for a fault of the description as a whole (malformed JSON).
        message: what is wrong there.

    str(error) is "place: message", or the message alone without a place.
    """

    def __init__(self, place, message):
        super().__init__(f"{place}: {message}" if place else message)
        self.place = place
        self.message = message

    def __reduce__(self):
        return (type(self), (self.place, self.message))


class InternalError(Error):
    """A failure of the library or of the module, not of the arguments: for example a finished
    phase that fails its independent check. Worth a bug report with the input that caused it."""


class DescriptionWarning(UserWarning):
    """Something in a description that the library accepts but is most likely a mistake (a tile
    that takes part in nothing, ...). tarnwick.compile issues one per finding, naming its place;
    compile(..., strict=True) raises the first as an InputError instead."""
