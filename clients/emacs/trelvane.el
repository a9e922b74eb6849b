;;; trelvane.el --- Talk to trelvane-engine, a line-protocol command engine  -*- lexical-binding: t; -*-

;; Copyright (C) 2026 The trelvane-engine authors

;; Author: The trelvane-engine authors
;; Version: 0.1.0
;; Package-Requires: ((emacs "28.1"))
;; Keywords: processes, tools
;; SPDX-License-Identifier: MIT

;; This file is not part of GNU Emacs.

;;; Commentary:

;; The Emacs side of trelvane-engine: it starts the engine as a child
;; process (a pipe, UTF-8, no shell), checks its protocol with "hello",
;; keeps many requests in flight, and turns every way things can fail
;; into a condition under `trelvane-error'.
;;
;;   (let ((engine (trelvane-start :timeout 5)))
;;     (unwind-protect
;;         (trelvane-ping engine [1 "x" 1.5])      ; => [1 "x" 1.5]
;;       (trelvane-close engine)))
;;
;; `trelvane-request' is asynchronous: its callback gets (RESULT ERROR),
;; ERROR being nil on success.  `trelvane-request-sync' waits and returns
;; the result or signals.  `trelvane-hello', `trelvane-ping',
;; `trelvane-shutdown' and `trelvane-close' wrap the commands.
;;
;; JSON values map to Lisp values one to one, so that `null', `false',
;; `{}' and `[]' stay distinct and any result can be sent back as it is:
;;
;;   JSON         read as                 also sent from
;;   object       hash table (`equal')    alist, plist (keyword keys), nil
;;   array        vector
;;   string       string
;;   integer      integer (a bignum when needed, exact to 2^64-1)
;;   float        float (1.0 stays a float, -0.0 keeps its sign)
;;   true         t
;;   false        :false
;;   null         :null
;;
;; So `{}' reads as an empty hash table, `[]' as [], `null' as :null and
;; `false' as :false; nil is sent as `{}'.  Lists are objects, never
;; arrays: use a vector for an array.
;;
;; Numbers are exact both ways: integers from -2^63 to 2^64-1 come back
;; as the same integers, and a float goes out as a text that the engine
;; reads as the same double.  The engine reads a float text its own way,
;; not as the double nearest to it: the digits as one 64-bit integer,
;; rounded to a double, then one rounded multiplication or division by
;; the double nearest a power of ten (`trelvane--engine-float' is that
;; reading, step by step).  So the shortest text of a double, which is
;; sent when the engine reads it right, is sometimes read as a
;; neighbour; then the client sends another text that the engine does
;; read as the double, trying every number of digits that a 64-bit
;; integer holds, fewest first (e.g. "10e-24" for 1e-23).
;;
;; A few doubles are the engine's reading of no text at all (about 2 in
;; 1,000 of those uniform on [0, 1), 1 in 1,000 random bit patterns;
;; 0.9319821584923423 is one).  Such a float is sent as the nearest
;; double that the engine does read, one unit in the last place away
;; (of two equally near, the one toward zero, as every client of the
;; engine chooses), so it arrives changed by that unit.  Bind or set
;; `trelvane-strict-floats' to refuse it with `trelvane-encode-error'
;; instead.
;;
;; What the engine cannot take unchanged is refused before anything is
;; sent, with `trelvane-encode-error': NaN and infinities, strings with
;; raw bytes or lone surrogates, integers outside -2^63..2^64-1 (the
;; engine would read them as floats) and nesting deeper than the engine
;; reads.
;;
;; Errors are conditions whose data is (TEXT . PLIST); read the fields
;; with `trelvane-error-get':
;;
;;   trelvane-engine-error       the engine said no: :code, :message, :id
;;   trelvane-exited             the engine ended: :status or :signal,
;;                               :diagnostic, :stderr, :output-closed
;;   trelvane-protocol-error     it wrote something that is not the answer
;;   trelvane-protocol-mismatch  it speaks another protocol
;;   trelvane-timeout            no answer in time (the late one is dropped)
;;   trelvane-cancelled          `trelvane-cancel' was called
;;   trelvane-start-error        the program cannot run: :program, :reason
;;   trelvane-closed             the client was closed
;;   trelvane-encode-error       a value that cannot be sent unchanged
;;
;; `trelvane-raw-start' and its companions give the bare process: bytes
;; in, bytes out, standard error and exit status, for tests of the wire.
;;
;; Batch Emacs (`emacs --batch', as tests and CI run it) keeps SIGPIPE
;; at the action it inherited, normally the default, which ends Emacs,
;; and Emacs 28 gives Lisp no way to change that.  A write to an engine
;; that has just ended, or that closed its input, raises it.  In such an
;; Emacs the client writes only to an engine that runs and whose input
;; some process still holds, as /proc shows right before each write, so
;; an engine that closed its input is never written to.  But an engine
;; may begin to exit between that look and the write: in a loop of
;; requests racing an engine's exit, a few batch Emacs runs in a hundred
;; still die, with the look as without it.  A batch Emacs that must
;; never die of it runs with SIGPIPE ignored, which it keeps:
;;
;;   sh -c "trap '' PIPE; exec \"$0\" \"$@\"" emacs --batch ...
;;
;; Then such a write fails the engine's requests with `trelvane-exited'.
;; The client's own test runner runs its tests so.  An interactive Emacs
;; is not affected.

;;; Code:

(require 'cl-lib)

(defconst trelvane-version "0.1.0"
  "The version of this package, the same as the engine's.")

(defconst trelvane-protocol 1
  "The protocol this client speaks.")

(defconst trelvane-max-args-depth 126
  "How deeply the arguments of a request may nest arrays and objects.
The engine reads at most 127 levels in a line, and the request object
that carries the arguments is one of them.")

(defgroup trelvane nil
  "Client for trelvane-engine."
  :group 'processes
  :prefix "trelvane-")

(defcustom trelvane-close-timeout 2.0
  "Seconds `trelvane-close' waits for the engine to exit before killing it."
  :type 'number)

(defcustom trelvane-start-timeout 10.0
  "Seconds `trelvane-start' waits for the answer to \"hello\"."
  :type 'number)

(defconst trelvane--stderr-lines 100
  "How many of the last lines of standard error are kept.")

(defconst trelvane--stderr-line-length 4096
  "How many characters of one line of standard error are kept.")

(defconst trelvane--sigpipe-fatal
  (with-temp-buffer
    (and (ignore-errors (insert-file-contents-literally "/proc/self/status") t)
         (re-search-forward "^SigIgn:\t\\([0-9a-f]+\\)" nil t)
         (zerop (logand 1 (ash (string-to-number (match-string 1) 16) -12)))))
  "Whether SIGPIPE ends this Emacs.
So it is in a batch Emacs that inherited the signal's default action;
an Emacs with a terminal or a window ignores it.  No Lisp can change
it.")

(defconst trelvane--watch-interval 0.25
  "Seconds between checks that a busy engine still has its output open.")

;;;; Errors

(define-error 'trelvane-error "Trelvane engine failure")
(define-error 'trelvane-engine-error "The engine answered with an error" 'trelvane-error)
(define-error 'trelvane-exited "The engine has ended" 'trelvane-error)
(define-error 'trelvane-protocol-error "The engine broke the line protocol" 'trelvane-error)
(define-error 'trelvane-protocol-mismatch "The engine speaks another protocol" 'trelvane-error)
(define-error 'trelvane-timeout "No answer from the engine in time" 'trelvane-error)
(define-error 'trelvane-cancelled "Request cancelled" 'trelvane-error)
(define-error 'trelvane-start-error "Cannot start the engine" 'trelvane-error)
(define-error 'trelvane-closed "The engine client is closed" 'trelvane-error)
(define-error 'trelvane-encode-error "Value cannot be sent to the engine" 'trelvane-error)

(defun trelvane--error (condition text &rest plist)
  "Make an error object of CONDITION with TEXT and the fields in PLIST."
  (cons condition (cons text plist)))

(defun trelvane-error-get (error key)
  "The field KEY of ERROR, a condition object of `trelvane-error'."
  (plist-get (cddr error) key))

(defun trelvane-error-text (error)
  "The text of ERROR, a condition object of `trelvane-error'."
  (cadr error))

(defun trelvane--signal (condition text &rest plist)
  "Signal CONDITION with TEXT and the fields in PLIST."
  (signal condition (cons text plist)))

;;;; A queue with constant-time ends

(defun trelvane--queue ()
  "A new empty queue."
  (cons nil nil))

(defun trelvane--enqueue (queue item)
  "Add ITEM at the end of QUEUE."
  (let ((cell (list item)))
    (if (car queue)
        (setcdr (cdr queue) cell)
      (setcar queue cell))
    (setcdr queue cell)))

(defun trelvane--dequeue (queue)
  "Remove and return the first item of QUEUE, or nil when it is empty."
  (let ((cell (car queue)))
    (when cell
      (setcar queue (cdr cell))
      (unless (cdr cell) (setcdr queue nil))
      (car cell))))

(defun trelvane--queue-take-all (queue)
  "Empty QUEUE and return its items as a list, first first."
  (prog1 (car queue)
    (setcar queue nil)
    (setcdr queue nil)))

;;;; Writing JSON

(defun trelvane--encode-refusal (format-string &rest args)
  "Signal `trelvane-encode-error' with FORMAT-STRING applied to ARGS."
  (trelvane--signal 'trelvane-encode-error (apply #'format-message format-string args)))

(defun trelvane--bad-character (string)
  "Describe the first character of STRING that has no UTF-8 form."
  (if (not (multibyte-string-p string))
      (format "the raw byte \\x%02x" (seq-find (lambda (c) (>= c #x80)) string))
    (let ((c (seq-find (lambda (c) (or (<= #xD800 c #xDFFF) (> c #x10FFFF))) string)))
      (cond ((null c) "a character with no UTF-8 form")
            ((<= #xD800 c #xDFFF) (format "the lone surrogate U+%04X" c))
            ((>= c #x3FFF80) (format "the raw byte \\x%02x" (- c #x3FFF00)))
            (t (format "the character #x%X beyond Unicode" c))))))

(defun trelvane--encode-string (string)
  "The JSON text of STRING, or `trelvane-encode-error' if it has no UTF-8 form."
  (condition-case nil
      (json-serialize string)
    (wrong-type-argument
     (trelvane--encode-refusal "cannot send a string holding %s: it has no UTF-8 form"
                               (trelvane--bad-character string)))))

(defconst trelvane--min-integer (- (ash 1 63))
  "The least integer the engine reads as an integer.")

(defconst trelvane--max-integer (1- (ash 1 64))
  "The greatest integer the engine reads as an integer.")

(defun trelvane--encode-number (number)
  "The JSON text of NUMBER, exact, or `trelvane-encode-error'."
  (cond ((integerp number)
         (unless (or (fixnump number)
                     (<= trelvane--min-integer number trelvane--max-integer))
           (trelvane--encode-refusal
            "cannot send %d: the engine reads integers from -2^63 to 2^64-1, others as floats"
            number))
         (number-to-string number))
        ((or (isnan number) (= (abs number) 1.0e+INF))
         (trelvane--encode-refusal "cannot send %S: JSON has no NaN or infinities" number))
        (t (trelvane--float-text number))))

;;;; Floats

;; The engine does not read a float text as the double nearest to it.  It gathers the
;; digits into an unsigned 64-bit integer and the decimal exponent into an integer, and
;; then makes one rounded operation of the double nearest the digits with the double
;; nearest a power of ten; so the shortest text of a double is sometimes read as a
;; neighbour, and a few doubles are read from no text at all.  `trelvane--engine-float'
;; is that reading, and every float is sent as a text that it reads as the same double.

(defcustom trelvane-strict-floats nil
  "Whether a float that the engine reads from no text is refused.
A few doubles (about 2 in 1,000 of those uniform on [0, 1), 1 in 1,000
random bit patterns) are not the engine's reading of any text.  By default such
a float is sent as the nearest double that the engine does read, one
unit in the last place away (of two equally near, the one toward
zero), as every client of the engine does.  When this is non-nil such
a float is refused with `trelvane-encode-error' instead; bind it
around a request to choose per request."
  :type 'boolean)

(defconst trelvane--powers-of-ten
  ;; An integer converts to the nearest double, ties to even.
  (let ((table (make-vector 309 nil)))
    (dotimes (k 309) (aset table k (float (expt 10 k))))
    table)
  "The doubles nearest to 10^0 ... 10^308, the engine's table.")

(defun trelvane--engine-float (digits exponent)
  "The engine's reading of a float text of DIGITS times 10^EXPONENT, a double.
DIGITS is an integer from 0 to 2^64-1.  The result is infinite where
the engine answers \"number out of range\"."
  ;; The engine's own steps, each one IEEE operation rounding to nearest, ties to even:
  ;; f = the double nearest DIGITS; while the exponent is below -308, f = f / 1e308 and
  ;; the exponent grows by 308; then f times the table's 10^exponent, or f divided by the
  ;; table's 10^-exponent.  Emacs converts an integer, bignums too, to the nearest double.
  (let ((f (float digits)))
    (while (< exponent -308)
      (setq f (/ f (aref trelvane--powers-of-ten 308))
            exponent (+ exponent 308)))
    (cond ((> exponent 308) (if (= f 0.0) f 1.0e+INF))
          ((>= exponent 0) (* f (aref trelvane--powers-of-ten exponent)))
          (t (/ f (aref trelvane--powers-of-ten (- exponent)))))))

(defun trelvane--float-text (number)
  "A JSON text of the finite float NUMBER, read by the engine as NUMBER.
For a float that the engine reads from no text: the text of the
nearest float that it does read, or `trelvane-encode-error' when
`trelvane-strict-floats' is non-nil."
  (let ((magnitude (abs number)))
    (if (= magnitude 0.0)
        (if (eql number -0.0) "-0.0" "0.0")
      (let ((text (or (trelvane--magnitude-text magnitude)
                      (if trelvane-strict-floats
                          (trelvane--encode-refusal
                           "cannot send %S: the engine reads no text as this float, and `trelvane-strict-floats' is set"
                           number)
                        (trelvane--nearest-readable-text magnitude number)))))
        (if (< number 0) (concat "-" text) text)))))

(defun trelvane--magnitude-text (magnitude)
  "A text read by the engine as the double MAGNITUDE > 0, or nil if none."
  ;; Emacs prints a float with the fewest digits that read back as the same double (the
  ;; nearest such digits), always with "." or an exponent, so as a JSON float; that text is
  ;; sent when the engine reads it right, as it mostly does.
  (let ((shortest (let ((float-output-format nil)) (number-to-string magnitude))))
    (string-match "\\`\\([0-9]+\\)\\(?:\\.\\([0-9]+\\)\\)?\\(?:e\\([-+]?[0-9]+\\)\\)?\\'" shortest)
    (let ((digits (concat (match-string 1 shortest) (match-string 2 shortest)))
          (exponent (- (if (match-beginning 3) (string-to-number (match-string 3 shortest)) 0)
                       (if (match-beginning 2) (- (match-end 2) (match-beginning 2)) 0))))
      (if (= (trelvane--engine-float (string-to-number digits) exponent) magnitude)
          shortest
        (trelvane--searched-text magnitude)))))

(defun trelvane--float-parts (x)
  "Integers (M . P), M below 2^53, with X = M * 2^P exactly, for a double X >= 0."
  (let ((power (max (- (cdr (frexp x)) 53) -1074)))
    (cons (truncate (ldexp x (- power))) power)))

(defun trelvane--at-least-power-of-ten-p (parts k)
  "Whether M * 2^P >= 10^K exactly, PARTS being (M . P)."
  (let ((m (car parts)) (p (cdr parts)))
    (>= (* m (ash 1 (max p 0)) (expt 10 (max (- k) 0)))
        (* (expt 10 (max k 0)) (ash 1 (max (- p) 0))))))

(defun trelvane--decimal-exponent (magnitude parts)
  "The exponent of the first digit of MAGNITUDE > 0, exactly.
PARTS is MAGNITUDE as `trelvane--float-parts' gives it."
  (let* ((logarithm (log magnitude 10))
         (estimate (floor logarithm)))
    ;; The logarithm is off by far less than 1e-10: only near an integer is it checked.
    (cond ((< 1e-10 (- logarithm estimate) (- 1 1e-10)) estimate)
          ((not (trelvane--at-least-power-of-ten-p parts estimate)) (1- estimate))
          ((trelvane--at-least-power-of-ten-p parts (1+ estimate)) (1+ estimate))
          (t estimate))))

(defun trelvane--scaled (magnitude exponent)
  "MAGNITUDE divided by 10^EXPONENT, approximately, in doubles."
  (cond ((>= exponent 0) (/ magnitude (aref trelvane--powers-of-ten exponent)))
        ((>= exponent -308) (* magnitude (aref trelvane--powers-of-ten (- exponent))))
        (t (* magnitude (aref trelvane--powers-of-ten 308)
              (aref trelvane--powers-of-ten (- -308 exponent))))))

(defun trelvane--searched-text (magnitude)
  "A text of DIGITSeEXPONENT read by the engine as MAGNITUDE, or nil if none.
Every number of significant digits that a 64-bit integer holds is
tried, fewest first; for each, the integer nearest MAGNITUDE / 10^E
and its neighbours up to two doubles either side."
  (let ((top (trelvane--decimal-exponent magnitude (trelvane--float-parts magnitude)))
        (found nil))
    (cl-loop for exponent downfrom top to (- top 19) until found do
             (let ((best (trelvane--best-digits magnitude exponent)))
               (when best (setq found (format "%de%d" best exponent)))))
    found))

(defvar trelvane--search-shortcut t
  "Whether `trelvane--best-digits' passes over quotients far from an integer.
Nil only in the test that shows that the shortcut changes no result.")

(defun trelvane--best-digits (magnitude exponent)
  "The K nearest MAGNITUDE / 10^EXPONENT such that KeEXPONENT is read as MAGNITUDE.
The candidates are the integer Q nearest that quotient and Q plus or
minus one and two units of its last place (as a double); of two that
work, the nearer to the quotient, or the smaller when equally near.
Nil if none works."
  (let* ((quotient (trelvane--scaled magnitude exponent))
         (nearest (round quotient)))
    ;; A shortcut: above 1e-280 every step of the engine's reading is a normal double, so
    ;; its reading of KeEXPONENT is within 2^-51 of K * 10^EXPONENT, and the quotient as
    ;; computed is within 2^-51 of the true one: no K works when the nearest integer is
    ;; farther than 2^-48 of the quotient from it.  Most digit counts end here.
    (unless (and trelvane--search-shortcut
                 (>= magnitude 1e-280)
                 (> (abs (- nearest quotient)) (* quotient (ldexp 1.0 -48))))
      (let* ((step (if (< nearest (ash 1 53)) 1 (ash 1 (- (logb nearest) 52))))
             (q-parts (trelvane--float-parts quotient))
             (best nil) (best-distance nil))
        (dolist (k (list (- nearest step step) (- nearest step) nearest
                         (+ nearest step) (+ nearest step step)))
          (when (and (<= 1 k trelvane--max-integer)
                     (= (trelvane--engine-float k exponent) magnitude))
            ;; |K - quotient| times 2^-P of the quotient, exactly, so that ties are ties.
            (let ((distance (if (>= (cdr q-parts) 0)
                                (abs (- k (ash (car q-parts) (cdr q-parts))))
                              (abs (- (ash k (- (cdr q-parts))) (car q-parts))))))
              (when (or (null best) (< distance best-distance))
                (setq best k best-distance distance)))))
        best))))

(defun trelvane--next-float (x direction)
  "The double next to X >= 0: toward zero when DIRECTION is -1, else away."
  (let* ((parts (trelvane--float-parts x)) (m (car parts)) (p (cdr parts)))
    (if (and (< direction 0) (= m (ash 1 52)) (> p -1074))
        (ldexp (float (1- (ash 1 53))) (1- p))   ; below a power of two, the step halves
      (ldexp (float (+ m direction)) p))))

(defconst trelvane--nearest-tries 16
  "How many doubles either side `trelvane--nearest-readable-text' tries.")

(defun trelvane--nearest-readable-text (magnitude number)
  "The text of the double nearest MAGNITUDE that is the reading of some text.
Of two equally near, the one toward zero; never zero.  NUMBER is the
float sent, for the error when there is none, which has never been seen."
  (let ((below (trelvane--next-float magnitude -1))
        (above (trelvane--next-float magnitude 1))
        (tries 0) (text nil))
    (while (and (not text) (< tries (* 2 trelvane--nearest-tries)))
      (setq tries (1+ tries))
      ;; The nearer of the two next candidates; the one toward zero on a tie.
      (cond ((and (= below 0.0) (= above 1.0e+INF)) (setq tries (* 2 trelvane--nearest-tries)))
            ((and (> below 0.0)
                  (or (= above 1.0e+INF) (<= (- magnitude below) (- above magnitude))))
             (setq text (trelvane--magnitude-text below)
                   below (trelvane--next-float below -1)))
            (t (setq text (trelvane--magnitude-text above)
                     above (trelvane--next-float above 1)))))
    (or text (trelvane--encode-refusal "cannot send %S: the engine reads no text as it or any float near it"
                                       number))))

(defun trelvane--key-text (key)
  "The JSON text of the object key KEY, a string or a symbol."
  (cond ((stringp key) (trelvane--encode-string key))
        ((keywordp key) (trelvane--encode-string (substring (symbol-name key) 1)))
        ((and key (symbolp key)) (trelvane--encode-string (symbol-name key)))
        (t (trelvane--encode-refusal "cannot send %S as an object key: use a string or a symbol"
                                     key))))

(defun trelvane--list-members (list)
  "The members of LIST, an alist or a plist, as (KEY . VALUE) conses.
Signal `trelvane-encode-error' for any other list."
  (cond ((keywordp (car list))
         (let ((members nil) (rest list))
           (while rest
             (unless (and (keywordp (car rest)) (consp (cdr rest)))
               (trelvane--encode-refusal "cannot send %S: a plist needs keyword keys, each with a value"
                                         list))
             (push (cons (car rest) (cadr rest)) members)
             (setq rest (cddr rest)))
           (nreverse members)))
        ((and (proper-list-p list) (cl-every #'consp list)) list)
        (t (trelvane--encode-refusal
            "cannot send %S: a list is sent as an object (alist or plist); use a vector for an array"
            list))))

(defun trelvane--encode-members (members depth pieces)
  "Push the JSON text of the object MEMBERS onto PIECES and return them.
MEMBERS are (KEY . VALUE) conses; the first of equal keys wins, as in
an alist.  DEPTH is as in `trelvane--encode-value'."
  (let ((seen (and (cdr members) (make-hash-table :test 'equal)))
        (first t))
    (push "{" pieces)
    (dolist (member members)
      (let ((key (trelvane--key-text (car member))))
        (unless (and seen (gethash key seen))
          (when seen (puthash key t seen))
          (unless first (push "," pieces))
          (setq first nil)
          (push key pieces)
          (push ":" pieces)
          (setq pieces (trelvane--encode-value (cdr member) depth pieces)))))
    (cons "}" pieces)))

(defun trelvane--encode-value (value depth pieces)
  "Push the JSON text of VALUE onto PIECES, a list of strings, and return it.
DEPTH is how many levels of arrays and objects VALUE may still open."
  (cond ((stringp value) (cons (trelvane--encode-string value) pieces))
        ((numberp value) (cons (trelvane--encode-number value) pieces))
        ((eq value t) (cons "true" pieces))
        ((eq value :false) (cons "false" pieces))
        ((eq value :null) (cons "null" pieces))
        ((not (or (vectorp value) (hash-table-p value) (listp value)))
         (trelvane--encode-refusal "cannot send %S: it has no JSON form" value))
        ((<= depth 0)
         (trelvane--encode-refusal
          "cannot send a value nested this deeply: the engine reads %d levels of arrays and objects in a request's arguments"
          trelvane-max-args-depth))
        ((vectorp value)
         (push "[" pieces)
         (let ((first t))
           (mapc (lambda (item)
                   (unless first (push "," pieces))
                   (setq first nil)
                   (setq pieces (trelvane--encode-value item (1- depth) pieces)))
                 value))
         (cons "]" pieces))
        ((hash-table-p value)
         (let ((members nil))
           (maphash (lambda (k v) (push (cons k v) members)) value)
           (trelvane--encode-members (nreverse members) (1- depth) pieces)))
        (t (trelvane--encode-members (trelvane--list-members value) (1- depth) pieces))))

(defun trelvane-encode (value &optional depth)
  "The compact JSON text of VALUE, mapped as the Commentary describes.
DEPTH is how many levels of arrays and objects VALUE may open, by
default `trelvane-max-args-depth'.  Signal `trelvane-encode-error' for
anything the engine cannot take unchanged."
  (apply #'concat (nreverse (trelvane--encode-value
                             value (or depth trelvane-max-args-depth) nil))))

;;;; Reading JSON

(defun trelvane-decode (text)
  "Read TEXT, one JSON value, exactly, as the Commentary describes.
Signal `json-parse-error' (or `trelvane-protocol-error' from the exact
reader) when TEXT is not JSON."
  ;; The native reader is exact for all that it reads: it refuses integers beyond 64-bit
  ;; signed ones and strings holding \u0000, and the exact reader takes over only then.
  (condition-case nil
      (json-parse-string text :object-type 'hash-table :null-object :null :false-object :false)
    (json-error (trelvane--read-exact text))))

(defvar trelvane--read-buffer nil
  "The buffer the exact reader works in, reused.")

(defun trelvane--read-exact (text)
  "Read TEXT, one JSON value, with exact integers of any size."
  (with-current-buffer (if (buffer-live-p trelvane--read-buffer)
                           trelvane--read-buffer
                         (setq trelvane--read-buffer
                               (generate-new-buffer " *trelvane-read*" t)))
    (unwind-protect
        (progn
          (insert text)
          (goto-char (point-min))
          (prog1 (trelvane--read-value)
            (skip-chars-forward " \t\n\r")
            (unless (eobp) (trelvane--read-failure "text after the value"))))
      (erase-buffer))))

(defun trelvane--read-failure (what)
  "Signal that the text being read is not JSON, WHAT being the fault."
  (trelvane--signal 'trelvane-protocol-error
                    (format "not JSON: %s at character %d" what (point))))

(defun trelvane--read-native ()
  "Read the value at point with the native reader, or return nil if it cannot."
  ;; A failed native read leaves point where it was.
  (condition-case nil
      (json-parse-buffer :object-type 'hash-table :null-object :null :false-object :false)
    (json-error nil)))

(defun trelvane--read-value ()
  "Read the JSON value at point and move after it."
  (skip-chars-forward " \t\n\r")
  (let ((c (following-char)))
    (cond ((eq c ?\[) (or (trelvane--read-native) (trelvane--read-array)))
          ((eq c ?{) (or (trelvane--read-native) (trelvane--read-object)))
          ((eq c ?\") (trelvane--read-string))
          ((or (eq c ?-) (<= ?0 c ?9)) (trelvane--read-number))
          ((looking-at "true") (forward-char 4) t)
          ((looking-at "false") (forward-char 5) :false)
          ((looking-at "null") (forward-char 4) :null)
          (t (trelvane--read-failure "expected a value")))))

(defun trelvane--read-array ()
  "Read the array at point."
  (forward-char 1)
  (skip-chars-forward " \t\n\r")
  (if (eq (following-char) ?\])
      (progn (forward-char 1) [])
    (let ((items nil) (more t))
      (while more
        (push (trelvane--read-value) items)
        (skip-chars-forward " \t\n\r")
        (pcase (following-char)
          (?, (forward-char 1))
          (?\] (forward-char 1) (setq more nil))
          (_ (trelvane--read-failure "expected , or ]"))))
      (vconcat (nreverse items)))))

(defun trelvane--read-object ()
  "Read the object at point."
  (forward-char 1)
  (let ((table (make-hash-table :test 'equal)) (more t))
    (skip-chars-forward " \t\n\r")
    (if (eq (following-char) ?})
        (forward-char 1)
      (while more
        (skip-chars-forward " \t\n\r")
        (unless (eq (following-char) ?\") (trelvane--read-failure "expected a key"))
        (let ((key (trelvane--read-string)))
          (skip-chars-forward " \t\n\r")
          (unless (eq (following-char) ?:) (trelvane--read-failure "expected :"))
          (forward-char 1)
          (puthash key (trelvane--read-value) table))
        (skip-chars-forward " \t\n\r")
        (pcase (following-char)
          (?, (forward-char 1))
          (?} (forward-char 1) (setq more nil))
          (_ (trelvane--read-failure "expected , or }")))))
    table))

(defun trelvane--read-string ()
  "Read the string at point."
  (let ((start (1+ (point))) (escaped nil) (done nil))
    (forward-char 1)
    (while (not done)
      (skip-chars-forward "^\"\\\\")
      (pcase (following-char)
        (?\" (setq done t))
        (?\\ (setq escaped t) (forward-char 2))
        (_ (trelvane--read-failure "unterminated string"))))
    (let ((body (buffer-substring-no-properties start (point))))
      (forward-char 1)
      (if escaped (trelvane--unescape body) body))))

(defun trelvane--unescape (body)
  "The string whose JSON text between the quotes is BODY."
  (let ((pieces nil) (start 0) pos)
    (while (setq pos (string-search "\\" body start))
      (push (substring body start pos) pieces)
      (let ((c (aref body (1+ pos))))
        (if (eq c ?u)
            (let ((code (trelvane--hex body (+ pos 2))))
              (setq start (+ pos 6))
              (when (<= #xD800 code #xDBFF)
                (let ((low (and (eq (string-search "\\u" body start) start)
                                (trelvane--hex body (+ start 2)))))
                  (unless (and low (<= #xDC00 low #xDFFF))
                    (trelvane--read-failure "lone surrogate"))
                  (setq code (+ #x10000 (ash (- code #xD800) 10) (- low #xDC00))
                        start (+ start 6))))
              (when (<= #xDC00 code #xDFFF) (trelvane--read-failure "lone surrogate"))
              (push (string code) pieces))
          (push (pcase c
                  (?n "\n") (?t "\t") (?r "\r") (?b "\b") (?f "\f")
                  (?\" "\"") (?\\ "\\") (?/ "/")
                  (_ (trelvane--read-failure "bad escape")))
                pieces)
          (setq start (+ pos 2)))))
    (push (substring body start) pieces)
    (apply #'concat (nreverse pieces))))

(defun trelvane--hex (string index)
  "The number written by the four hex digits of STRING at INDEX."
  (let ((digits (and (<= (+ index 4) (length string)) (substring string index (+ index 4)))))
    (unless (and digits (string-match-p "\\`[0-9a-fA-F]\\{4\\}\\'" digits))
      (trelvane--read-failure "bad \\u escape"))
    (string-to-number digits 16)))

(defun trelvane--read-number ()
  "Read the number at point: an exact integer, or a float."
  (let ((start (point)))
    (skip-chars-forward "-+0-9.eE")
    (let ((text (buffer-substring-no-properties start (point))))
      (unless (string-match
               "\\`-?\\(?:0\\|[1-9][0-9]*\\)\\(\\.[0-9]+\\)?\\([eE][-+]?[0-9]+\\)?\\'" text)
        (trelvane--read-failure "bad number"))
      (if (or (match-beginning 1) (match-beginning 2))
          (string-to-number (downcase text))
        (string-to-number text)))))

;;;; The engine object

(cl-defstruct (trelvane--engine (:constructor trelvane--make-engine) (:copier nil))
  "One engine process and the requests waiting for its answers."
  process stderr-process program pid
  (next-id 1)
  (pending (trelvane--queue))           ; requests written, oldest first
  (lines (trelvane--queue))             ; complete lines not handled yet
  partial                               ; pieces of the line being received, newest first
  timeout trace
  failure                               ; why no request can be answered any more
  closing                               ; `trelvane-close' has begun
  input-ended                           ; "shutdown" sent: nothing more is written
  exit                                  ; how the process ended, once it has
  input-target                          ; what descriptor 0 of the process was at start
  output-target                         ; what descriptor 1 of the process was at start
  output-closed                         ; it closed its output while running
  (checked-at 0.0)                      ; when the output was last checked
  info
  (stderr-tail nil) (stderr-count 0) (stderr-partial "")
  watch-timer)

(cl-defstruct (trelvane--request (:constructor trelvane--make-request) (:copier nil))
  "One request: its id, command, callback and timer."
  engine id cmd callback timer settled)

(defvar trelvane--engines nil
  "Engines whose process may still run, for `trelvane--kill-all'.")

(defun trelvane-engine-p (object)
  "Whether OBJECT is an engine made by `trelvane-start'."
  (trelvane--engine-p object))

(defun trelvane-engine-pid (engine)
  "The process id of ENGINE."
  (trelvane--engine-pid engine))

(defun trelvane-engine-info (engine)
  "The answer of ENGINE to the \"hello\" that started it."
  (trelvane--engine-info engine))

(defun trelvane-engine-live-p (engine)
  "Whether the process of ENGINE is still running."
  (process-live-p (trelvane--engine-process engine)))

(defun trelvane-engine-stderr (engine)
  "The last lines ENGINE wrote on its standard error, oldest first."
  (reverse (trelvane--engine-stderr-tail engine)))

(defun trelvane-engine-exit (engine)
  "How ENGINE ended, a plist (:status :signal :diagnostic :stderr), or nil."
  (trelvane--engine-exit engine))

(defun trelvane-engine-pending-count (engine)
  "How many requests of ENGINE wait for their answer."
  (length (car (trelvane--engine-pending engine))))

(defun trelvane--trace (engine direction line)
  "Give LINE to the trace function of ENGINE, if any, with DIRECTION."
  (let ((trace (trelvane--engine-trace engine)))
    (when trace
      (condition-case err
          (funcall trace direction line)
        (error (message "trelvane: the trace function failed: %S" err))))))

;;;; Starting

(defun trelvane--find-program (program)
  "The absolute file name of the engine.
It is PROGRAM, else $TRELVANE_ENGINE, else \"trelvane-engine\".  A name
with a slash is a file name, relative to `default-directory'; a bare
name is looked up on the variable `exec-path', as a shell would."
  (let ((name (or (and (> (length program) 0) program)
                  (and (> (length (getenv "TRELVANE_ENGINE")) 0) (getenv "TRELVANE_ENGINE"))
                  "trelvane-engine")))
    (cond ((string-search "/" name) (expand-file-name name))
          ((executable-find name))
          (t (trelvane--start-error name "not found on exec-path")))))

(defun trelvane--start-error (program reason)
  "Signal `trelvane-start-error' for PROGRAM with REASON."
  (trelvane--signal 'trelvane-start-error
                    (format "cannot start the engine %S: %s" program reason)
                    :program program :reason reason))

(defun trelvane--spawn (name program coding filter stderr-filter sentinel)
  "Start PROGRAM as process NAME with CODING; return (PROCESS . STDERR-PROCESS).
FILTER and SENTINEL serve the process, STDERR-FILTER its standard
error's pipe process."
  (let ((stderr (make-pipe-process :name (concat name " stderr") :noquery t
                                   :coding coding :filter stderr-filter
                                   :sentinel #'ignore))
        (process-adaptive-read-buffering nil)
        (process nil)
        (started nil))
    ;; Whatever ends this early, a quit included, takes both processes with it.
    (unwind-protect
        (condition-case err
            (progn
              (setq process (make-process :name name :command (list program) :connection-type 'pipe
                                          :coding coding :noquery t :stderr stderr
                                          :filter filter :sentinel sentinel))
              (trelvane--await-exec process)
              (setq started t)
              (cons process stderr))
          (error
           (trelvane--start-error program (if (and (eq (car err) 'file-missing) (nth 2 err))
                                              (nth 2 err)
                                            (error-message-string err)))))
      (unless started
        (when process (trelvane--delete-process process))
        (trelvane--delete-process stderr)))))

(defun trelvane--delete-process (process)
  "Delete PROCESS (killed if still running) without calling its filter or sentinel."
  (set-process-filter process #'ignore)
  (set-process-sentinel process #'ignore)
  (delete-process process))

(defun trelvane--await-exec (process)
  "Wait until PROCESS has begun its program, or ended, for at most a second."
  ;; A program that cannot be executed makes the child exit at once, with status 126 or
  ;; 127, possibly before Emacs has noticed; a write to it then would raise SIGPIPE, which
  ;; ends Emacs in batch mode.  Until the exec, the child runs Emacs's own executable.
  (let ((exe (format "/proc/%d/exe" (process-id process)))
        (emacs (file-truename (expand-file-name invocation-name invocation-directory)))
        (deadline (+ (float-time) 1.0)))
    (while (and (process-live-p process)
                (file-exists-p "/proc/self/exe")
                (< (float-time) deadline)
                (let ((target (file-symlink-p exe)))
                  (or (null target) (equal target emacs))))
      (accept-process-output process 0.005 nil t))))

(defun trelvane--descriptor-target (pid fd)
  "What descriptor FD of process PID refers to, or nil if that cannot be seen."
  (let ((file-name-handler-alist nil))
    (and pid (file-symlink-p (format "/proc/%d/fd/%d" pid fd)))))

(cl-defun trelvane-start (&key program timeout trace start-timeout)
  "Start the engine, check its protocol with \"hello\" and return it.
PROGRAM is the engine's file name; else $TRELVANE_ENGINE; else
\"trelvane-engine\".  A name with a slash is relative to
`default-directory'; a bare name is looked up on the variable
`exec-path'.
TIMEOUT is the default timeout of each request in seconds (nil:
none).  START-TIMEOUT
bounds the wait for \"hello\".  TRACE, if non-nil, is called with a
direction (`send', `receive' or `stderr') and each line, without its
line feed.

Signal `trelvane-start-error' when the program cannot run,
`trelvane-protocol-mismatch' when it speaks another protocol, and the
other conditions of `trelvane-error' when \"hello\" fails."
  (let* ((file (trelvane--find-program program))
         (engine (trelvane--make-engine :program file :timeout timeout :trace trace))
         (processes (trelvane--spawn
                     "trelvane-engine" file 'utf-8-unix
                     (lambda (_process chunk) (trelvane--receive engine chunk))
                     (lambda (_process chunk) (trelvane--receive-stderr engine chunk))
                     (lambda (process _event)
                       (unless (process-live-p process) (trelvane--handle-exit engine))))))
    (setf (trelvane--engine-process engine) (car processes)
          (trelvane--engine-stderr-process engine) (cdr processes)
          (trelvane--engine-pid engine) (process-id (car processes)))
    (setf (trelvane--engine-input-target engine)
          (trelvane--descriptor-target (trelvane--engine-pid engine) 0)
          (trelvane--engine-output-target engine)
          (trelvane--descriptor-target (trelvane--engine-pid engine) 1))
    (push engine trelvane--engines)
    (let ((started nil))
      ;; The caller gets the engine only if "hello" succeeds; on any other way out of
      ;; here, a quit or a throw included, nothing could close it, so it is ended here.
      (unwind-protect
          (condition-case err
              (let ((info (trelvane-request-sync engine "hello" `(("protocol" . ,trelvane-protocol))
                                                 (or start-timeout trelvane-start-timeout))))
                (unless (and (hash-table-p info) (eql (gethash "protocol" info) trelvane-protocol))
                  (trelvane--signal 'trelvane-protocol-mismatch
                                    (format "the engine answered \"hello\" with protocol %S, and this client speaks %d"
                                            (and (hash-table-p info) (gethash "protocol" info))
                                            trelvane-protocol)))
                (setf (trelvane--engine-info engine) info)
                (setq started t)
                engine)
            (trelvane-error (trelvane--failed-start engine err)))
        (unless started (trelvane--abandon engine))))))

(defun trelvane--abandon (engine)
  "End ENGINE, whose start failed or was left, and delete both its processes."
  (setq trelvane--engines (delq engine trelvane--engines))
  (trelvane--stop-watch engine)
  (dolist (request (trelvane--queue-take-all (trelvane--engine-pending engine)))
    (setf (trelvane--request-settled request) t))
  (trelvane--delete-process (trelvane--engine-process engine))
  (trelvane--delete-process (trelvane--engine-stderr-process engine)))

(defun trelvane--failed-start (engine err)
  "Stop ENGINE, whose start failed with ERR, and signal the cause."
  (let ((status (trelvane-error-get err :status)))
    (cond ((and (eq (car err) 'trelvane-exited) (memq status '(126 127)))
           ;; The program could not be executed: the child reports why on standard error.
           (trelvane--start-error (trelvane--engine-program engine)
                                  (trelvane--exec-failure engine)))
          ((and (eq (car err) 'trelvane-engine-error)
                (equal (trelvane-error-get err :code) "protocol_mismatch"))
           (trelvane-close engine)
           (trelvane--signal 'trelvane-protocol-mismatch (trelvane-error-get err :message)))
          ((eq (car err) 'trelvane-protocol-mismatch)
           (trelvane-close engine)
           (signal (car err) (cdr err)))
          (t (trelvane--stop engine)
             (signal (car err) (cdr err))))))

(defun trelvane--exec-failure (engine)
  "Why the program of ENGINE could not be executed, from its standard error."
  (let* ((program (trelvane--engine-program engine))
         (line (car (trelvane--engine-stderr-tail engine))))
    (cond ((null line) "it could not be executed")
          ((string-match (concat ": " (regexp-quote program) ": \\(.*\\)\\'") line)
           (match-string 1 line))
          (t line))))

;;;; Receiving

(defun trelvane--receive (engine chunk)
  "Take CHUNK of the standard output of ENGINE and handle each complete line."
  (let ((lines (trelvane--engine-lines engine)) (start 0) pos)
    ;; Pieces of a long line are kept in a list and joined once, when its end comes.
    (while (setq pos (string-search "\n" chunk start))
      (let ((piece (substring chunk start pos))
            (partial (trelvane--engine-partial engine)))
        (trelvane--enqueue lines (if partial
                                     (apply #'concat (nreverse (cons piece partial)))
                                   piece))
        (setf (trelvane--engine-partial engine) nil))
      (setq start (1+ pos)))
    (when (< start (length chunk))
      (push (if (= start 0) chunk (substring chunk start)) (trelvane--engine-partial engine))))
  (trelvane--handle-lines engine))

(defun trelvane--handle-lines (engine)
  "Handle the complete lines of ENGINE, one at a time, in order."
  ;; Each line leaves the queue before its callback runs: a callback that waits for an
  ;; answer enters this function again, and must go on with the next line.
  (let ((lines (trelvane--engine-lines engine)) line)
    (while (setq line (trelvane--dequeue lines))
      (trelvane--handle-line engine line))))

(defconst trelvane--null-id-bad-request
  "{\"id\":null,\"ok\":false,\"error\":{\"code\":\"bad_request\","
  "How an answer to a line that was not a request, whose id is lost, begins.")

(defun trelvane--handle-line (engine line)
  "Settle the oldest request of ENGINE with LINE, its answer."
  (trelvane--trace engine 'receive line)
  (unless (trelvane--engine-failure engine)
    (let* ((pending (trelvane--engine-pending engine))
           (request (caar pending)))
      (if (null request)
          (trelvane--protocol-failure engine "the engine answered when no request was waiting" line)
        (let* ((prefix (format "{\"id\":%d,\"ok\":" (trelvane--request-id request)))
               (size (length prefix)))
          (cond ((and (string-prefix-p prefix line)
                      (> (length line) (1+ size))
                      (eq (aref line (1- (length line))) ?}))
                 (trelvane--dequeue pending)
                 ;; A request that timed out or was cancelled has settled: its answer is dropped.
                 (unless (trelvane--request-settled request)
                   (trelvane--answer engine request line size)))
                ((string-prefix-p trelvane--null-id-bad-request line)
                 (trelvane--dequeue pending)
                 (trelvane--answer engine request line (length "{\"id\":null,\"ok\":")))
                (t (trelvane--protocol-failure
                    engine (format "the engine answered where the answer to request %d was due"
                                   (trelvane--request-id request))
                    line))))))))

(defun trelvane--text-at-p (text line start)
  "Return whether TEXT stands in LINE at index START."
  (eq t (compare-strings text nil nil line start (min (length line) (+ start (length text))))))

(defun trelvane--answer (engine request line start)
  "Settle REQUEST of ENGINE with LINE, whose part after `\"ok\":' is at START."
  (let ((value (condition-case nil
                   (cond ((trelvane--text-at-p "true,\"result\":" line start)
                          (list 'ok (trelvane-decode
                                     (substring line (+ start 14) (1- (length line))))))
                         ((trelvane--text-at-p "false,\"error\":" line start)
                          (let ((body (trelvane-decode (substring line (+ start 14) (1- (length line))))))
                            (and (hash-table-p body)
                                 (stringp (gethash "code" body))
                                 (stringp (gethash "message" body))
                                 (list 'error body)))))
                 ((json-error trelvane-protocol-error) nil))))
    (pcase value
      (`(ok ,result) (trelvane--settle request result nil))
      (`(error ,body)
       (let ((code (gethash "code" body)) (message (gethash "message" body)))
         (trelvane--settle request nil
                           (trelvane--error 'trelvane-engine-error (format "%s: %s" code message)
                                            :code code :message message
                                            :id (trelvane--request-id request)))))
      (_ (trelvane--protocol-failure
          engine (format "the answer to request %d is not a valid response"
                         (trelvane--request-id request))
          line request)))))

(defun trelvane--preview (line)
  "The start of LINE, for messages."
  (if (> (length line) 200) (concat (substring line 0 200) "...") line))

(defun trelvane--protocol-failure (engine text line &optional request)
  "Fail REQUEST and every waiting request of ENGINE with a protocol error.
TEXT says what was wrong with LINE.  The engine is stopped."
  (let ((error (trelvane--error 'trelvane-protocol-error
                                (format "%s: %S" text (trelvane--preview line))
                                :line (trelvane--preview line))))
    (when request (trelvane--settle request nil error))
    (trelvane--fail engine error)
    (trelvane--stop engine)))

(defun trelvane--receive-stderr (engine chunk)
  "Keep CHUNK of the standard error of ENGINE in its bounded tail."
  (let ((text (concat (trelvane--engine-stderr-partial engine) chunk)) (start 0) pos)
    (while (setq pos (string-search "\n" text start))
      (trelvane--keep-stderr-line engine (substring text start pos))
      (setq start (1+ pos)))
    (let ((rest (substring text start)))
      (setf (trelvane--engine-stderr-partial engine)
            (if (> (length rest) trelvane--stderr-line-length)
                (substring rest (- trelvane--stderr-line-length))
              rest)))))

(defun trelvane--keep-stderr-line (engine line)
  "Add LINE to the standard error tail of ENGINE."
  (let ((line (if (> (length line) trelvane--stderr-line-length)
                  (substring line 0 trelvane--stderr-line-length)
                line)))
    (trelvane--trace engine 'stderr line)
    (push line (trelvane--engine-stderr-tail engine))
    (cl-incf (trelvane--engine-stderr-count engine))
    (when (> (trelvane--engine-stderr-count engine) (* 2 trelvane--stderr-lines))
      (setf (trelvane--engine-stderr-tail engine)
            (cl-subseq (trelvane--engine-stderr-tail engine) 0 trelvane--stderr-lines)
            (trelvane--engine-stderr-count engine) trelvane--stderr-lines))))

;;;; Settling and failing

(defun trelvane--settle (request result error)
  "Call the callback of REQUEST with RESULT and ERROR, unless it has settled."
  (unless (trelvane--request-settled request)
    (setf (trelvane--request-settled request) t)
    (when (trelvane--request-timer request)
      (cancel-timer (trelvane--request-timer request)))
    (condition-case err
        (funcall (trelvane--request-callback request) result error)
      (error (message "trelvane: the callback of request %d (%s) failed: %S"
                      (trelvane--request-id request) (trelvane--request-cmd request) err)))))

(defun trelvane--fail (engine error)
  "Record ERROR as why ENGINE answers no more, and fail its waiting requests."
  (unless (trelvane--engine-failure engine)
    (setf (trelvane--engine-failure engine) error))
  (dolist (request (trelvane--queue-take-all (trelvane--engine-pending engine)))
    (trelvane--settle request nil error)))

(defun trelvane--stop (engine)
  "Kill the process of ENGINE at once."
  (let ((process (trelvane--engine-process engine)))
    (when (process-live-p process)
      (ignore-errors (kill-process process)))))

(defconst trelvane--signal-names
  '((1 . "SIGHUP") (2 . "SIGINT") (3 . "SIGQUIT") (4 . "SIGILL") (6 . "SIGABRT")
    (7 . "SIGBUS") (8 . "SIGFPE") (9 . "SIGKILL") (10 . "SIGUSR1") (11 . "SIGSEGV")
    (12 . "SIGUSR2") (13 . "SIGPIPE") (14 . "SIGALRM") (15 . "SIGTERM"))
  "Names of the signals that may end an engine.")

(defun trelvane--exit-text (pid exit)
  "Describe how process PID ended, given EXIT.
EXIT is a plist as `trelvane-engine-exit' gives."
  (let* ((signal (plist-get exit :signal))
         (how (cond ((plist-get exit :output-closed)
                     "closed its standard output while still running, and was killed")
                    (signal (format "was killed by %s"
                                    (or (cdr (assq signal trelvane--signal-names))
                                        (format "signal %d" signal))))
                    ((plist-get exit :status)
                     (format "exited with status %d" (plist-get exit :status)))
                    (t "stopped reading its input")))
         (text (format "the engine (pid %s) %s" pid how))
         (diagnostic (plist-get exit :diagnostic))
         (stderr (plist-get exit :stderr)))
    (cond (diagnostic (concat text ": " diagnostic))
          (stderr (concat text "; its standard error ends with: " (car (last stderr))))
          (t text))))

(defun trelvane--drain-stderr (stderr-process)
  "Read what is left to read from STDERR-PROCESS, for at most a second."
  (let ((deadline (+ (float-time) 1.0)))
    (while (and (process-live-p stderr-process)
                (< (float-time) deadline))
      (accept-process-output stderr-process 0.05 nil t))))

(defun trelvane--handle-exit (engine)
  "Fail the requests of ENGINE, whose process has ended, with how it ended."
  (unless (trelvane--engine-exit engine)
    (let ((process (trelvane--engine-process engine))
          (stderr (trelvane--engine-stderr-process engine)))
      ;; What the engine wrote before it ended is answered before anything fails.
      (ignore-errors (accept-process-output process 0 nil t))
      (trelvane--handle-lines engine)
      (trelvane--drain-stderr stderr)
      (let ((rest (trelvane--engine-stderr-partial engine)))
        (unless (equal rest "")
          (setf (trelvane--engine-stderr-partial engine) "")
          (trelvane--keep-stderr-line engine rest)))
      (ignore-errors (delete-process stderr))
      (let* ((status (process-status process))
             (code (process-exit-status process))
             (tail (trelvane-engine-stderr engine))
             (diagnostic (cl-find-if (lambda (line) (string-prefix-p "trelvane-engine: " line))
                                     tail :from-end t))
             (exit (list :status (and (eq status 'exit) (/= code 256) code)
                         :signal (and (eq status 'signal) code)
                         :diagnostic diagnostic
                         :stderr tail
                         :output-closed (trelvane--engine-output-closed engine))))
        (setf (trelvane--engine-exit engine) exit)
        (setq trelvane--engines (delq engine trelvane--engines))
        (trelvane--stop-watch engine)
        (trelvane--fail engine (apply #'trelvane--error 'trelvane-exited
                                      (trelvane--exit-text (trelvane--engine-pid engine) exit)
                                      :pid (trelvane--engine-pid engine) exit))))))

;;;; A check that the output is still open

(defun trelvane--output-closed-p (engine)
  "Whether ENGINE, still running, has closed its standard output."
  ;; Emacs sees a closed pipe as the end of reading and raises no event while the process
  ;; runs, so the pipe is looked for in /proc.  While descriptor 1 of the engine is still
  ;; the pipe it started with, the output is open.  Otherwise (a wrapper may have pointed
  ;; it elsewhere, as `exec > >(tee log)' does, tee writing on to the pipe) the output is
  ;; closed only when neither the engine nor any process under it holds the pipe.
  (let ((target (trelvane--engine-output-target engine))
        (pid (trelvane--engine-pid engine)))
    (and target
         (process-live-p (trelvane--engine-process engine))
         (not (equal target (trelvane--descriptor-target pid 1)))
         (not (trelvane--held-under-p pid target)))))

(defun trelvane--process-tree (pid)
  "PID and the ids of every process under it, as /proc gives them."
  (let ((tree (list pid)) (queue (list pid)))
    (while queue
      (let ((parent (pop queue)))
        (dolist (task (ignore-errors (directory-files (format "/proc/%d/task" parent) nil "\\`[0-9]+\\'" t)))
          (with-temp-buffer
            (ignore-errors (insert-file-contents (format "/proc/%d/task/%s/children" parent task)))
            (dolist (child (split-string (buffer-string)))
              (let ((child (string-to-number child)))
                (unless (memq child tree)
                  (push child tree)
                  (push child queue))))))))
    tree))

(defun trelvane--held-under-p (pid target)
  "Whether process PID or one under it has a descriptor open on TARGET.
TARGET is what /proc shows a descriptor refers to, such as \"pipe:[1234]\"."
  (cl-some (lambda (process)
             (let ((fds (format "/proc/%d/fd/" process)))
               (cl-some (lambda (fd) (equal (file-symlink-p (concat fds fd)) target))
                        (ignore-errors (directory-files fds nil "\\`[0-9]+\\'" t)))))
           (trelvane--process-tree pid)))

(defun trelvane--check-output (engine)
  "Kill ENGINE if it closed its output while running; its requests then fail.
The check is made at most every `trelvane--watch-interval' seconds."
  (when (and (> (float-time) (+ (trelvane--engine-checked-at engine) trelvane--watch-interval))
             (progn (setf (trelvane--engine-checked-at engine) (float-time))
                    (trelvane--output-closed-p engine)))
    (setf (trelvane--engine-output-closed engine) t)
    (trelvane--stop engine)))

(defun trelvane--watch (engine)
  "Check the output of ENGINE from a timer; stop when no request waits."
  (if (car (trelvane--engine-pending engine))
      (trelvane--check-output engine)
    (trelvane--stop-watch engine)))

(defun trelvane--start-watch (engine)
  "Check the output of ENGINE now and then while requests wait."
  (unless (or (trelvane--engine-watch-timer engine)
              (null (trelvane--engine-output-target engine)))
    (setf (trelvane--engine-watch-timer engine)
          (run-at-time trelvane--watch-interval trelvane--watch-interval
                       #'trelvane--watch engine))))

(defun trelvane--stop-watch (engine)
  "Stop checking the output of ENGINE."
  (when (trelvane--engine-watch-timer engine)
    (cancel-timer (trelvane--engine-watch-timer engine))
    (setf (trelvane--engine-watch-timer engine) nil)))

;;;; Requests

(defun trelvane--check-open (engine)
  "Signal why ENGINE can take no request, if it cannot."
  (cond ((trelvane--engine-closing engine)
         (trelvane--signal 'trelvane-closed "the engine client is closed"))
        ((trelvane--engine-failure engine)
         (let ((failure (trelvane--engine-failure engine)))
           (signal (car failure) (cdr failure))))))

(defun trelvane--send (engine cmd args callback timeout)
  "Send CMD with ARGS to ENGINE; return the request, settled by CALLBACK.
TIMEOUT is in seconds, nil for none."
  (let* ((args-text (trelvane-encode args))
         (cmd-text (if (stringp cmd)
                       (trelvane--encode-string cmd)
                     (trelvane--encode-refusal "the command name %S is not a string" cmd)))
         (process (trelvane--engine-process engine))
         (id (trelvane--engine-next-id engine))
         (request (trelvane--make-request :engine engine :id id :cmd cmd :callback callback))
         (line (concat "{\"id\":" (number-to-string id) ",\"cmd\":" cmd-text
                       ",\"args\":" args-text "}")))
    ;; Emacs refuses to write to a stopped process; the engine is left as it is.
    (when (and (eq (process-status process) 'stop) (not (trelvane--engine-input-ended engine)))
      (trelvane--signal 'trelvane-timeout
                        (format "cannot send %S: the engine (pid %d) is stopped"
                                cmd (trelvane--engine-pid engine))
                        :cmd cmd :id nil))
    (setf (trelvane--engine-next-id engine) (1+ id))
    (trelvane--enqueue (trelvane--engine-pending engine) request)
    (when timeout
      (setf (trelvane--request-timer request)
            (run-at-time timeout nil #'trelvane--time-out request timeout)))
    (trelvane--start-watch engine)
    (unless (trelvane--engine-input-ended engine)
      (trelvane--trace engine 'send line)
      (trelvane--write engine (concat line "\n")))
    request))

(defun trelvane--write (engine text)
  "Write TEXT to the input of ENGINE, or fail its requests if it has ended."
  (let ((process (trelvane--engine-process engine)))
    ;; Writing to a pipe that nobody reads raises SIGPIPE, which ends a batch Emacs that
    ;; keeps its default action (see the Commentary); there, the reader is looked for
    ;; right before each write.  Elsewhere the write fails, and that is handled below.
    (unless (and (process-live-p process)
                 (or (not trelvane--sigpipe-fatal)
                     (trelvane--input-open-p engine)
                     (progn (trelvane--stop engine) nil))
                 (condition-case nil
                     (progn (process-send-string process text) t)
                   ;; The engine stopped reading: Emacs has closed the pipes.
                   (error (trelvane--stop engine) nil)))
      (trelvane--handle-exit engine))))

(defun trelvane--input-open-p (engine)
  "Whether the standard input of ENGINE is still read by some process.
It is while descriptor 0 of the engine is the pipe it started with, or
when the engine or a process under it holds that pipe."
  (let ((target (trelvane--engine-input-target engine))
        (pid (trelvane--engine-pid engine)))
    (or (null target)
        (equal target (trelvane--descriptor-target pid 0))
        (trelvane--held-under-p pid target))))

(defun trelvane--timeout-error (request timeout)
  "The error of REQUEST, unanswered after TIMEOUT seconds."
  (trelvane--error 'trelvane-timeout
                   (format "no answer to %S (id %d) within %s s"
                           (trelvane--request-cmd request) (trelvane--request-id request) timeout)
                   :cmd (trelvane--request-cmd request)
                   :id (trelvane--request-id request)
                   :timeout timeout))

(defun trelvane--time-out (request timeout)
  "Fail REQUEST, unanswered after TIMEOUT seconds; its late answer is dropped."
  (trelvane--settle request nil (trelvane--timeout-error request timeout)))

(defun trelvane-request (engine cmd args callback &optional timeout)
  "Send the command CMD with ARGS to ENGINE; call CALLBACK with the answer.
CALLBACK is called once, as (funcall CALLBACK RESULT ERROR): ERROR is
nil on success, else a condition object of `trelvane-error' (see
`trelvane-error-get').  An error inside CALLBACK is reported and
ignored.  TIMEOUT is in seconds; it defaults to the engine's.

Return the request, for `trelvane-cancel'.  Signal
`trelvane-encode-error' when ARGS cannot be sent unchanged, and
`trelvane-closed' or the failure that ended the engine when no request
can be sent; nothing is sent then."
  (trelvane--check-open engine)
  (trelvane--send engine cmd args callback (or timeout (trelvane--engine-timeout engine))))

(defun trelvane-cancel (request)
  "Cancel REQUEST: its callback gets `trelvane-cancelled' now.
The answer is dropped when it comes.  Return t if REQUEST was still
waiting."
  (unless (trelvane--request-settled request)
    (trelvane--settle request nil
                      (trelvane--error 'trelvane-cancelled
                                       (format "request %S (id %d) was cancelled"
                                               (trelvane--request-cmd request)
                                               (trelvane--request-id request))
                                       :cmd (trelvane--request-cmd request)
                                       :id (trelvane--request-id request)))
    t))

(defun trelvane-request-sync (engine cmd args &optional timeout)
  "Send the command CMD with ARGS to ENGINE and return its result.
Wait at most TIMEOUT seconds (default: the engine's timeout); signal a
condition of `trelvane-error' on failure.  A quit while waiting
withdraws the request (its answer is dropped) and leaves the engine
running."
  (trelvane--check-open engine)
  (let* ((done nil) (result nil) (failure nil)
         (timeout (or timeout (trelvane--engine-timeout engine)))
         (request (trelvane--send engine cmd args
                                  (lambda (value error)
                                    (setq done t result value failure error))
                                  nil)))
    (unwind-protect
        (trelvane--wait engine (lambda () done) (and timeout (+ (float-time) timeout)))
      (unless done
        ;; Left by a quit or a timeout: the answer, when it comes, is dropped.
        (setf (trelvane--request-settled request) t)))
    (unless done (setq failure (trelvane--timeout-error request timeout)))
    (if failure (signal (car failure) (cdr failure)) result)))

(defconst trelvane--first-wait 0.0001
  "Seconds of the first step of a wait; each step waits twice as long as the last.")

(defun trelvane--wait (engine donep deadline)
  "Serve ENGINE's processes until DONEP gives non-nil or DEADLINE passes.
DEADLINE is a `float-time', or nil for none."
  ;; The wait reads the output of every process, so standard error, whose pipe has a
  ;; process of its own, is drained while an answer is awaited.  It names no process:
  ;; Emacs 28, waiting on a named process whose last output and end of file come together
  ;; while it still runs, reads that end of file again and again and never returns.  An
  ;; unnamed wait returns only when its time is up, so the steps start short and grow.
  (let ((process (trelvane--engine-process engine))
        (read-process-output-max (max read-process-output-max 65536))
        (step trelvane--first-wait))
    (while (and (not (funcall donep))
                (or (null deadline) (< (float-time) deadline)))
      (if (not (process-live-p process))
          (progn (trelvane--handle-exit engine)
                 (unless (funcall donep) (accept-process-output nil 0.01)))
        (accept-process-output nil (if deadline
                                       (max 0.0001 (min step (- deadline (float-time))))
                                     step))
        (setq step (min trelvane--watch-interval (* 2 step)))
        (trelvane--check-output engine)))))

;;;; Commands

(defun trelvane-hello (engine &optional protocol timeout)
  "Ask ENGINE for its commands, version and protocol, stating PROTOCOL.
PROTOCOL defaults to `trelvane-protocol'; TIMEOUT is in seconds."
  (trelvane-request-sync engine "hello" `(("protocol" . ,(or protocol trelvane-protocol))) timeout))

(defun trelvane-ping (engine echo &optional timeout)
  "Send ECHO to ENGINE and return the value it sends back.
TIMEOUT is in seconds."
  (gethash "echo" (trelvane-request-sync engine "ping" `(("echo" . ,echo)) timeout)))

(defun trelvane-shutdown (engine &optional timeout)
  "Ask ENGINE to exit after answering; TIMEOUT is in seconds.
Requests made later fail with `trelvane-exited' once it has exited."
  (prog1 (trelvane-request-sync engine "shutdown" :null timeout)
    (setf (trelvane--engine-input-ended engine) t)))

(defun trelvane-close (engine &optional grace)
  "Close ENGINE and return how it ended, as `trelvane-engine-exit' gives.
Requests already made are still answered; then \"shutdown\" is sent,
the engine's input is ended, and after GRACE seconds (default
`trelvane-close-timeout') an engine still running is killed.  Later
requests signal `trelvane-closed'."
  (unless (trelvane--engine-closing engine)
    (setf (trelvane--engine-closing engine) t)
    (let ((process (trelvane--engine-process engine)))
      (when (process-live-p process)
        (unless (or (trelvane--engine-input-ended engine) (trelvane--engine-failure engine))
          (ignore-error trelvane-timeout (trelvane--send engine "shutdown" :null #'ignore nil))
          (setf (trelvane--engine-input-ended engine) t))
        (when (process-live-p process) (ignore-errors (process-send-eof process)))
        (trelvane--wait engine (lambda () (not (process-live-p process)))
                        (+ (float-time) (or grace trelvane-close-timeout)))
        (when (process-live-p process)
          (trelvane--stop engine)
          (trelvane--wait engine (lambda () (not (process-live-p process)))
                          (+ (float-time) 5))))
      (trelvane--handle-exit engine)))
  (trelvane--engine-exit engine))

(defun trelvane--kill-all ()
  "End the input of every open engine and delete it, without waiting."
  (dolist (engine trelvane--engines)
    (let ((process (trelvane--engine-process engine)))
      (ignore-errors (process-send-eof process))
      (ignore-errors (delete-process process))
      (ignore-errors (delete-process (trelvane--engine-stderr-process engine)))))
  (setq trelvane--engines nil))

(add-hook 'kill-emacs-hook #'trelvane--kill-all)

;;;; The bare process

(cl-defstruct (trelvane--raw (:constructor trelvane--make-raw) (:copier nil))
  "An engine process at the level of bytes."
  process stderr-process (stdout nil) (stderr nil))

(defun trelvane-raw-start (&optional program)
  "Start the engine PROGRAM (found as by `trelvane-start') for bytes in and out.
No \"hello\" is sent and nothing is checked; see `trelvane-raw-write',
`trelvane-raw-end-input' and `trelvane-raw-wait'."
  (let* ((file (trelvane--find-program program))
         (raw (trelvane--make-raw))
         (processes (trelvane--spawn "trelvane-engine raw" file 'binary
                                     (lambda (_process chunk) (push chunk (trelvane--raw-stdout raw)))
                                     (lambda (_process chunk) (push chunk (trelvane--raw-stderr raw)))
                                     #'ignore)))
    (setf (trelvane--raw-process raw) (car processes)
          (trelvane--raw-stderr-process raw) (cdr processes))
    raw))

(defun trelvane-raw-pid (raw)
  "The process id of RAW."
  (process-id (trelvane--raw-process raw)))

(defun trelvane-raw-write (raw bytes)
  "Write BYTES, a unibyte string, to the standard input of RAW.
Signal `trelvane-exited' if RAW no longer runs."
  (let ((process (trelvane--raw-process raw)))
    (unless (and (process-live-p process)
                 (ignore-errors (process-send-string process bytes) t))
      (trelvane--signal 'trelvane-exited "the engine no longer reads its input"))))

(defun trelvane-raw-end-input (raw)
  "Close the standard input of RAW."
  (let ((process (trelvane--raw-process raw)))
    (when (process-live-p process) (ignore-errors (process-send-eof process)))))

(defun trelvane-raw-wait (raw &optional timeout)
  "Wait for RAW to exit; return (:status :signal :stdout :stderr).
The outputs are unibyte strings, all that RAW wrote.  After TIMEOUT
seconds (default 30) RAW is killed and `trelvane-timeout' signalled."
  (let ((process (trelvane--raw-process raw))
        (stderr (trelvane--raw-stderr-process raw))
        (deadline (+ (float-time) (or timeout 30))))
    (while (and (or (process-live-p process) (process-live-p stderr))
                (< (float-time) deadline))
      ;; Once the process has ended, only its standard error's pipe is left to read.
      (if (process-live-p process)
          (accept-process-output nil 0.05)
        (accept-process-output stderr 0.05 nil t)))
    (when (process-live-p process)
      (delete-process process)
      (delete-process stderr)
      (trelvane--signal 'trelvane-timeout "the engine did not exit in time"))
    (let ((status (process-status process)) (code (process-exit-status process)))
      (list :status (and (eq status 'exit) code)
            :signal (and (eq status 'signal) code)
            :stdout (apply #'concat (reverse (trelvane--raw-stdout raw)))
            :stderr (apply #'concat (reverse (trelvane--raw-stderr raw)))))))

(provide 'trelvane)

;;; trelvane.el ends here
