import { pathHelper } from "./path.js";
import { otherHelper } from "./other.js";

document.body.dataset.result = JSON.stringify([pathHelper, otherHelper]);
