;;; json-test.el --- The JSON text of the Emacs client, without a process  -*- lexical-binding: t; -*-

;;; Commentary:

;; Values to compact text and back, exactly; what is refused before sending; both readers.

;;; Code:

(require 'ert)
(require 'trelvane)

(defun trelvane-test-nest (depth)
  "An array nested DEPTH levels deep."
  (let ((value []))
    (dotimes (_ (1- depth)) (setq value (vector value)))
    value))

(ert-deftest trelvane-encode-writes-compact-exact-text ()
  (dolist (case `((,(vector (1- (expt 2 64)) (- (expt 2 63)) 1.0 -0.0 5e-324 0.1 1e300 100.0 1.5e-7)
                   "[18446744073709551615,-9223372036854775808,1.0,-0.0,5e-324,0.1,1e+300,100.0,1.5e-07]")
                  ([t :false :null [] nil] "[true,false,null,[],{}]")
                  ((("b" . 1) (a . [2]) ("b" . 3)) "{\"b\":1,\"a\":[2]}")
                  ((:line 12 :name "x") "{\"line\":12,\"name\":\"x\"}")
                  (,(let ((table (make-hash-table :test 'equal)))
                      (puthash "z" 1 table) (puthash "é" "\n\"\\\0" table) table)
                   "{\"z\":1,\"é\":\"\\n\\\"\\\\\\u0000\"}")
                  ("\u2028\U0001F600" "\"\u2028\U0001F600\"")))
    (should (equal (trelvane-encode (car case)) (cadr case)))))

(ert-deftest trelvane-encode-refuses-what-the-engine-cannot-take-unchanged ()
  (dolist (case `((,(/ 0.0 0.0) "NaN")
                  (,(vector 1 1.0e+INF) "infinities")
                  (-1.0e+INF "infinities")
                  (,(unibyte-string 97 255) "raw byte \\\\xff")
                  (,(string ?a (unibyte-char-to-multibyte 255)) "raw byte \\\\xff")
                  (,(string #xD800) "lone surrogate U\\+D800")
                  (((k . ,(string #xDFFF))) "lone surrogate U\\+DFFF")
                  (((,(string #xD800) . 1)) "lone surrogate")
                  (,(expt 2 64) "18446744073709551616")
                  (,(1- (- (expt 2 63))) "-9223372036854775809")
                  ((1 2) "use a vector")
                  (foo "no JSON form")
                  (,(trelvane-test-nest 127) "nested")))
    (let ((err (should-error (trelvane-encode (car case)) :type 'trelvane-encode-error)))
      (should (string-match-p (cadr case) (trelvane-error-text err)))))
  ;; The arguments may nest as deeply as the engine reads under the request object.
  (should (trelvane-encode (trelvane-test-nest 126))))

(ert-deftest trelvane-decode-keeps-every-value-apart-and-exact ()
  (dolist (text '("[18446744073709551615,-9223372036854775808,1.0,-0.0,5e-324,0.1,1e+300]"
                  "{\"a\":{},\"b\":[],\"c\":null,\"d\":false,\"e\":true,\"f\":\"x\\u0000y😀\"}"
                  "[[[[9223372036854775808]]],{\"k\":[1,{\"n\":18446744073709551615}]},\"é\\n\"]"))
    ;; Read, written again: the same text.  The last two go through the exact reader.
    (should (equal (trelvane-encode (trelvane-decode text)) text)))
  (let ((value (trelvane-decode "[1,1.0,-0.0,{},[],null,false,true]")))
    (should (eql (aref value 0) 1))
    (should (floatp (aref value 1)))
    (should (eql (aref value 2) -0.0))
    (should (hash-table-p (aref value 3)))
    (should (equal (aref value 4) []))
    (should (equal (append (seq-drop value 5) nil) '(:null :false t)))))

(ert-deftest trelvane-the-exact-reader-reads-what-the-native-one-reads ()
  (let ((text "{\"a\":[1,-2,3.5,-0.0,1e-07,\"q\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0001\"],\"b\":{\"c\":[]}}"))
    (should (equal (trelvane-encode (trelvane--read-exact text))
                   (trelvane-encode (trelvane-decode text)))))
  (should (equal (gethash "f" (trelvane-decode "{\"f\":\"x\\u0000y\\ud83d\\ude00\"}"))
                 (string ?x 0 ?y #x1F600)))
  (dolist (bad '("[1," "{\"a\" 1}" "[01]" "\"\\ud800\"" "[1] x" "tru"))
    (should-error (trelvane--read-exact bad) :type 'trelvane-protocol-error)))

;;; json-test.el ends here
